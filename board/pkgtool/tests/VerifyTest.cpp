// board_pkg_tool -v on real zip packages signed by the signing script.

#include <gtest/gtest.h>

#include <fstream>

#include "vy/testing/Packages.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"
#include "vy/testing/ZipBuilder.h"

namespace vy::pkgtool::test {
namespace {

using vy::testing::PackageMember;
using vy::testing::ProcessResult;
using vy::testing::runProcess;

// The 4000 equal bytes give deflate something to shrink and make bin/app long enough for offset
// 500 of a stored package to fall inside its data. A test below damages that byte, so mind it when
// changing names, order or sizes.
const std::vector<PackageMember> kMembers = {
    {"misc/PackageDescription.json", R"({"ApplicationName":"app","Version":"1.0"})"},
    {"bin/app", std::string(4000, 'x') + "end", true},
};

class Verify : public ::testing::Test {
protected:
    // Signing comes last, over the finished zip, so any later edit of the file is a change the
    // signature does not cover.
    std::string signedPackage(const std::string& name, bool stored = false) {
        std::string path = dir_ / name;
        vy::testing::makeZip(path, kMembers, stored);
        vy::testing::signPackage(path, TEST_SIGNING_KEY);
        return path;
    }
    // The default tool is the build whose key belongs to TEST_SIGNING_KEY; another one can be
    // passed to try a different key.
    static ProcessResult verify(const std::string& path, const char* tool = PKG_TOOL_TESTKEY) {
        return runProcess({tool, "-v", path});
    }
    // A refusal is exactly one line on stderr and nothing on stdout, so no success message can
    // slip out beside it. The 255 is what main makes of any non-zero result.
    static void expectRefused(const ProcessResult& r, const std::string& line) {
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, line + "\n");
        EXPECT_EQ(r.out, "");
    }
    vy::testing::TempDir dir_{"pkgverify"};
};

TEST_F(Verify, SignedPackagesOfDeflatedOrStoredMembersPass) {
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored" : "deflated");
        std::string path = signedPackage(stored ? "s.tvpkg" : "d.tvpkg", stored);
        ProcessResult r = verify(path);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "Validated digital signature successfully for " + path + ".\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Verify, AMissingOrUnsignedPackageIsRefused) {
    expectRefused(verify(dir_ / "missing.tvpkg"), "File doesn't exists.");
    std::string plain = dir_ / "plain.tvpkg";
    // The same members as in the passing packages but no signing step, so the absent signature is
    // the only difference.
    vy::testing::makeZip(plain, kMembers);
    expectRefused(verify(plain), "Package is not signed.");
}

TEST_F(Verify, AChangedAddedOrRemovedMemberBreaksTheSignature) {
    struct Case {
        const char* name;
        std::vector<PackageMember> add;
        const char* remove;
    };
    // Every row edits a package that was signed whole. The added "lib/.keep" has no bytes at all,
    // so it is noticed only if member names count as well as contents.
    const Case cases[] = {
        {"changed", {{"bin/app", "other bytes", true}}, nullptr},
        {"added", {{"bin/extra", "unverified"}}, nullptr},
        {"added folder", {{"lib/.keep", ""}}, nullptr},
        {"removed", {}, "bin/app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = signedPackage(std::string(c.name) + ".tvpkg");
        if (!c.add.empty()) vy::testing::addToZip(path, c.add);
        if (c.remove) {
            // Asserted, because a zip command that failed would leave the package intact and the
            // refusal below would then fail for a misleading reason.
            ASSERT_EQ(runProcess({"zip", "-q", "-d", path, c.remove}).exitCode, 0);
        }
        expectRefused(verify(path), "Validation of digital signature failed for " + path + ".");
    }
}

TEST_F(Verify, ASignatureOfAnotherKeyOrAToolWithoutKeyFails) {
    std::string other = dir_ / "other.pem";
    vy::testing::makeSigningKey(other);
    std::string path = dir_ / "foreign.tvpkg";
    vy::testing::makeZip(path, kMembers);
    // This signature is well formed and present, so the package passes as signed and is refused
    // only when the key is applied.
    vy::testing::signPackage(path, other);
    expectRefused(verify(path), "Validation of digital signature failed for " + path + ".");

    // The tool as shipped carries no key unless the build was given one.
    std::string ours = signedPackage("ours.tvpkg");
    ProcessResult r = verify(ours, PKG_TOOL);
    // Only the exit code and the silent stdout are pinned; the wording on stderr is left open for
    // this build.
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, "");
}

TEST_F(Verify, FilesThatAreNoWholeZipAreAnError) {
    std::string text = dir_ / "text.tvpkg";
    vy::testing::writeFile(text, "this is not a zip file\n");
    // Stored, not deflated, so that the byte changed below is plain member data and not part of a
    // compressed stream.
    std::string path = signedPackage("whole.tvpkg", true);
    std::string bytes = vy::testing::readFile(path);
    std::string truncated = dir_ / "truncated.tvpkg";
    // The record that ends a zip takes 22 bytes when it has no comment, so losing 30 removes it
    // and the reader cannot find the directory.
    vy::testing::writeFile(truncated, bytes.substr(0, bytes.size() - 30));
    std::string cut = dir_ / "cut.tvpkg";  // the central directory is intact, a member's data is not
    std::string damaged = bytes;
    // XOR with a non-zero value changes the byte whatever it was, so the member no longer fits its
    // checksum.
    damaged[500] = static_cast<char>(damaged[500] ^ 0x55);  // inside the stored bin/app
    vy::testing::writeFile(cut, damaged);
    for (const std::string& p : {text, truncated, cut}) {
        SCOPED_TRACE(p);
        ProcessResult r = verify(p);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, "");
        // Only the prefix is compared, as the text of the exception differs between the three
        // files.
        EXPECT_EQ(r.err.rfind("Error in digital signature validation: ", 0), 0u) << r.err;
    }
}

TEST_F(Verify, ALinkMemberOrAClaimToInflateFarIsAnErrorBeforeAnyDigest) {
    std::string link = signedPackage("link.tvpkg");
    // In a Unix mode 0120000 is the file type of a symbolic link and 0777 its permissions.
    vy::testing::setMemberMode(link, "bin/app", 0120777);  // after signing: names and bytes are unchanged
    std::string bomb = dir_ / "bomb.tvpkg";
    // The member holds 4096 bytes but claims 0xfffffff0, that is 4294967280, just under 4 GiB. The
    // 256 filler bytes are no real signature: the claimed size must be refused before they are
    // looked at.
    vy::testing::writeFile(bomb, vy::testing::makeZip({{"_signature/package.sig", std::string(256, 's')},
                                                       {"bin/app", std::string(4096, 'x'), true, 0xfffffff0u}}));
    const std::pair<std::string, const char*> cases[] = {{link, "is a symbolic link"}, {bomb, "inflate to more than"}};
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        ProcessResult r = verify(path);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Error in digital signature validation: ", 0), 0u) << r.err;
        // The reason is checked too, since the shared prefix alone would accept an unrelated
        // failure.
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    }
}

TEST_F(Verify, TooFewArgumentsAndUnknownOptions) {
    // One run without arguments and one with "-v" but no path: both sides of having fewer than
    // two.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{PKG_TOOL_TESTKEY}, std::vector<std::string>{PKG_TOOL_TESTKEY, "-v"}}) {
        ProcessResult r = runProcess(argv);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, "Invalid number of input arguments.\n");
    }
    std::string path = signedPackage("any.tvpkg");
    ProcessResult r = runProcess({PKG_TOOL_TESTKEY, "-x", path});
    // main matches no option, leaves its result at 0 and prints nothing.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + r.err, "");
}

}  // namespace
}  // namespace vy::pkgtool::test
