// Zip containers and whole-package signatures on real zip files.

#include <gtest/gtest.h>

#include <stdexcept>

#include "fl/i18n/utf.h"
#include "opc/model/DigitalSignatureManager.h"
#include "opc/model/Package.h"
#include "opc/zippackage/ZipPhysicalPackage.h"
#include "vy/testing/Packages.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"
#include "vy/testing/ZipBuilder.h"

namespace {

using opc::model::DigitalSignatureManager;
using opc::model::Package;
using opc::zippackage::ZipPhysicalPackage;

fl::ustring u(const std::string& s) { return fl::i18n::to_ustring(s); }

// Joins the pieces that readPart hands out, so a member larger than one piece comes back whole.
std::string readWhole(const Package& package, const std::string& name) {
    std::string out;
    package.readPart(name, [&out](const unsigned char* d, std::size_t n) { out.append(d, d + n); });
    return out;
}

// The DER SubjectPublicKeyInfo of a PEM private key, through openssl.
std::vector<unsigned char> publicKeyOf(const std::string& pem, const std::string& dir) {
    // Each call overwrites the same file and reads it back before returning, so keys can be
    // fetched one after another in one directory.
    std::string der = dir + "/pub.der";
    auto r = vy::testing::runProcess({"openssl", "pkey", "-in", pem, "-pubout", "-outform", "DER", "-out", der});
    if (r.exitCode != 0) throw std::runtime_error(r.err);
    std::string bytes = vy::testing::readFile(der);
    return {bytes.begin(), bytes.end()};
}

TEST(ZipPackage, ListsAndReadsDeflatedAndStoredMembersInByteOrder) {
    vy::testing::TempDir dir;
    // Larger than the 64 KiB buffer in ZipPhysicalPackage::readPart, so this member reaches the
    // sink in more than one piece.
    const std::string big(100000, 'q');
    for (bool stored : {false, true}) {
        std::string path = dir / (stored ? "s.zip" : "d.zip");
        vy::testing::makeZip(path, {{"b", big}, {"a/x", "x"}, {"B", ""}}, stored);
        ZipPhysicalPackage zip(u(path), false);
        Package package(zip);
        package.open(0);
        // Byte order puts "B" (0x42) before "a/x" (0x61) and "b" (0x62), although makeZip was
        // given b first.
        EXPECT_EQ(package.partNames(), (std::vector<std::string>{"B", "a/x", "b"}));
        EXPECT_EQ(readWhole(package, "b"), big);
        EXPECT_EQ(readWhole(package, "B"), "");
        EXPECT_THROW(readWhole(package, "c"), std::out_of_range);
    }
}

TEST(ZipPackage, OpenFailsForMissingWritableAndMalformedFiles) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "text", "no zip");
    vy::testing::writeFile(dir / "empty", "");
    for (const std::string& p : {dir / "missing", dir / "text", dir / "empty"}) {
        SCOPED_TRACE(p);
        ZipPhysicalPackage zip(u(p), false);
        Package package(zip);
        EXPECT_THROW(package.open(0), std::runtime_error);
    }
    vy::testing::makeZip(dir / "ok.zip", {{"a", "a"}});
    ZipPhysicalPackage writable(u(dir / "ok.zip"), true);
    // The file is a good zip, so only the writable flag can be the reason for the refusal.
    EXPECT_THROW(writable.open(), std::runtime_error);
    ZipPhysicalPackage zip(u(dir / "ok.zip"), false);
    Package package(zip);
    // Package looks at the mode before it opens the container, hence std::invalid_argument and not
    // std::runtime_error.
    EXPECT_THROW(package.open(1), std::invalid_argument);
}

TEST(ZipPackage, TwoMembersOfOneNameAreRefused) {
    vy::testing::TempDir dir;
    std::string path = dir / "dup.zip";
    // zip never writes such a file; Python's zipfile does (with a warning).
    auto r = vy::testing::runProcess(
        {"python3", "-W", "ignore", "-c",
         "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n  z.writestr('a', 'one')\n  "
         "z.writestr('a', 'two')\n",
         path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ZipPhysicalPackage zip(u(path), false);
    Package package(zip);
    // The two members differ in content, so accepting either would leave open which bytes the name
    // "a" stands for.
    EXPECT_THROW(package.open(0), std::runtime_error);
}

TEST(ZipPackage, AMemberWhoseBytesDoNotMatchTheirChecksumCannotBeRead) {
    vy::testing::TempDir dir;
    std::string path = dir / "p.zip";
    // Stored, so that a byte of the file is a byte of the member and the flipped bit changes the
    // content without upsetting any compressed stream.
    vy::testing::makeZip(path, {{"a", std::string(1000, 'a')}}, true);
    std::string bytes = vy::testing::readFile(path);
    // A local header has 30 fixed bytes and the name "a" adds one, so offset 531 falls inside the
    // 1000 bytes of data.
    bytes[31 + 500] ^= 1;  // in the stored data, after the 31-byte local header
    vy::testing::writeFile(path, bytes);
    ZipPhysicalPackage zip(u(path), false);
    Package package(zip);
    package.open(0);
    // open() went through because it reads headers only; the damage shows when the member is read
    // to its end.
    EXPECT_THROW(readWhole(package, "a"), std::runtime_error);
}

TEST(ZipPackage, OnlyPlainFilesAndFoldersAreMembers) {
    struct Case {
        const char* name;
        unsigned mode;  // as zip records it for the member "m"
        bool opens;
    };
    // The last three octal digits are permissions and what stands above them is the type: 0100755
    // is a regular file, 010644 a pipe, and 0644 has no type at all.
    const Case cases[] = {
        {"file", 0100644, true},          {"executable file", 0100755, true},
        {"no type recorded", 0644, true}, {"symbolic link", 0120777, false},
        {"pipe", 010644, false},          {"character device", 020644, false},
        {"block device", 060644, false},  {"socket", 0140755, false},
    };
    vy::testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / (std::string(c.name) + ".zip");
        // The content of "m" is the same in each case, so the outcome rests on the recorded mode
        // alone.
        vy::testing::makeZip(path, {{"a", "a"}, {"m", "/etc/passwd"}});
        vy::testing::setMemberMode(path, "m", c.mode);
        ZipPhysicalPackage zip(u(path), false);
        Package package(zip);
        if (c.opens) {
            EXPECT_NO_THROW(package.open(0));
        } else {
            EXPECT_THROW(package.open(0), std::runtime_error);
            // Package sets open_ as its last step, so an exception from the container leaves the
            // package closed.
            EXPECT_FALSE(package.isOpen());
        }
    }
}

TEST(ZipPackage, SizesPastTheBoundsAreRefusedFromTheHeadersBeforeAnythingIsInflated) {
    using vy::testing::ZipMember;
    struct Case {
        const char* name;
        std::vector<ZipMember> members;
        const char* reason;  // empty: opens
    };
    const std::uint32_t mib = 1u << 20;
    std::vector<ZipMember> many;  // each at the ratio's floor, 600 MiB together
    // A claim of exactly 1 MiB is not above kRatioFloor, so the ratio check passes these members
    // by. The total reaches 512 MiB after 512 of them, and the next one is refused.
    for (int i = 0; i < 600; ++i) many.push_back({"m" + std::to_string(i), "tiny", true, mib});
    // The 4 GiB claim breaks both bounds, but the total is checked first and gives the reason. The
    // 64 MiB claim stays within the total and fails on the ratio, since 64 MiB / 256 is 262144,
    // far more than 4096 bytes of 'x' take up. The member of zeros is exactly 1 MiB, not above the
    // floor, so its ratio is not looked at.
    const Case cases[] = {
        {"one member claiming 4 GiB", {{"a", "tiny", true, 0xfffffff0u}}, "inflate to more than"},
        {"members together past the bound", many, "inflate to more than"},
        {"a ratio past the bound", {{"a", std::string(4096, 'x'), true, 64 * mib}}, "times its size"},
        {"a high ratio below the floor", {{"a", std::string(mib, '\0')}}, ""},
        {"a plain member", {{"a", "text"}}, ""},
    };
    vy::testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir / (std::string(c.name) + ".zip");
        vy::testing::writeFile(path, vy::testing::makeZip(c.members));
        ZipPhysicalPackage zip(u(path), false);
        Package package(zip);
        if (*c.reason == '\0') {
            EXPECT_NO_THROW(package.open(0));
            continue;
        }
        try {
            package.open(0);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            // The text tells which bound refused the file; the exception type alone would also fit
            // a malformed zip.
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST(PackageSignature, SignedTextCoversEveryOtherMemberAndVerifiesWithTheKey) {
    vy::testing::TempDir dir;
    std::string key = dir / "k.pem";
    vy::testing::makeSigningKey(key);
    std::string path = dir / "p.zip";
    // Given as z before a, so the expected text below also shows that the lines are sorted by
    // name. The empty member still gets a line.
    vy::testing::makeZip(path, {{"z", "zz"}, {"a", ""}});
    vy::testing::signPackage(path, key);

    ZipPhysicalPackage zip(u(path), false);
    Package package(zip);
    package.open(0);
    DigitalSignatureManager manager(package);
    ASSERT_TRUE(manager.isPackageSigned());
    auto signature = manager.getEntirePackageSignature(0);
    // Takes the digest of "zz" from a separate tool, so the expected value does not come from the
    // code under test.
    auto r = vy::testing::runProcess({"sh", "-c", "printf zz | sha256sum | cut -d' ' -f1"});
    // The first digest is SHA-256 of no bytes, for the empty "a". The signature part has no line
    // of its own.
    EXPECT_EQ(signature.signedText(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855  a\n" + r.out.substr(0, 64) + "  z\n");
    // An RSA signature is as long as the modulus, so 256 bytes mean a 2048-bit key.
    EXPECT_EQ(signature.signature().size(), 256u);
    auto status = manager.verifySignature(signature, publicKeyOf(key, dir.path()));
    EXPECT_TRUE(status.isProperlyCodesigned()) << status.reason();
}

TEST(PackageSignature, BadKeysAreRefusedWithoutThrowing) {
    vy::testing::TempDir dir;
    std::string key = dir / "k.pem";
    std::string small = dir / "small.pem";
    vy::testing::makeSigningKey(key);
    vy::testing::makeSigningKey(small, 1024);
    std::string path = dir / "p.zip";
    vy::testing::makeZip(path, {{"a", "a"}});
    // Signed with the 1024-bit key, so that key's public half matches the signature and is refused
    // for its length alone. The good key is long enough but did not make this signature.
    vy::testing::signPackage(path, small);

    ZipPhysicalPackage zip(u(path), false);
    Package package(zip);
    package.open(0);
    DigitalSignatureManager manager(package);
    auto signature = manager.getEntirePackageSignature(0);
    auto good = publicKeyOf(key, dir.path());
    auto withTail = good;
    // One byte after a complete key: parsing succeeds but stops short of the end, which
    // verifySignature refuses.
    withTail.push_back(0);
    const std::vector<std::vector<unsigned char>> keys = {
        {}, {0x30, 0x00}, withTail, publicKeyOf(small, dir.path()), good};
    for (const auto& k : keys) {
        EXPECT_FALSE(manager.verifySignature(signature, k).isProperlyCodesigned());
    }
}

TEST(PackageSignature, AnUnsignedPackageHasNoSignatureToTake) {
    vy::testing::TempDir dir;
    std::string path = dir / "p.zip";
    vy::testing::makeZip(path, {{"a", "a"}});
    ZipPhysicalPackage zip(u(path), false);
    Package package(zip);
    DigitalSignatureManager manager(package);
    // Before open() the question has no answer, so it throws instead of returning false.
    EXPECT_THROW((void)manager.isPackageSigned(), std::logic_error);
    package.open(0);
    // The manager keeps a reference, so it sees that the package was opened after the manager was
    // made.
    EXPECT_FALSE(manager.isPackageSigned());
    EXPECT_THROW(manager.getEntirePackageSignature(0), std::runtime_error);
}

}  // namespace
