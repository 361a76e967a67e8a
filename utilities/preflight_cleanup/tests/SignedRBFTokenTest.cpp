/*
 * Tests the token format on bytes built in memory and the file reader on a temporary installation
 * folder. The builders write the header independently of the parser, so a mistake in field order
 * or byte order shows up as a mismatch. The fixture points FL_INSTALL_PATH at its own folder, and
 * its tests then vary what lies at the token's path: nothing, a folder, files around the size
 * limit, files without access, a growing file and a link. Checks that depend on permissions run in
 * a child without root rights.
 */
#include "remove_before_flight/SignedRBFToken.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

using remove_before_flight::deserializeSignedRBFToken;
using remove_before_flight::readInstalledSignedRBFFile;
using Bytes = std::vector<std::uint8_t>;

// The lowest byte goes first: 300 in four bytes becomes 2c 01 00 00.
void putLittleEndian(Bytes& bytes, std::uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// The defaults give a valid magic, version and reserved field, so a caller can spoil one of them
// alone. The lengths are written as given, whether or not data of that size follows.
Bytes header(std::uint32_t payload, std::uint32_t signature, const char* magic = "QVRB", std::uint16_t version = 1,
             std::uint32_t reserved = 0) {
    Bytes bytes(magic, magic + 4);
    putLittleEndian(bytes, version, 2);
    putLittleEndian(bytes, payload, 4);
    putLittleEndian(bytes, signature, 4);
    putLittleEndian(bytes, reserved, 4);
    return bytes;
}

Bytes token(const Bytes& payload, const Bytes& signature) {
    Bytes bytes = header(static_cast<std::uint32_t>(payload.size()), static_cast<std::uint32_t>(signature.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.insert(bytes.end(), signature.begin(), signature.end());
    return bytes;
}

TEST(TokenFraming, SplitsPayloadAndSignature) {
    const Bytes bytes = token({'a', 'b', 'c'}, {0xfe, 0xff});
    // 18 bytes of header, 3 of payload and 2 of signature.
    ASSERT_EQ(bytes.size(), 23u);
    const auto parsed = deserializeSignedRBFToken(bytes);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->payload, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(parsed->signature, (Bytes{0xfe, 0xff}));

    // Both lengths need their second byte: 300 is 0x012c and 256 is 0x0100, so a reader of the
    // lowest byte alone would see 44 and 0.
    const Bytes large = token(Bytes(300, 7), Bytes(256, 9));
    const auto parsedLarge = deserializeSignedRBFToken(large);
    ASSERT_TRUE(parsedLarge.has_value());
    EXPECT_EQ(parsedLarge->payload, Bytes(300, 7));
    EXPECT_EQ(parsedLarge->signature, Bytes(256, 9));
}

TEST(TokenFraming, RefusesBadFraming) {
    // Most cases below are this valid token of 23 bytes with one thing changed, so a refusal can
    // be put down to that change.
    const Bytes good = token({1, 2, 3}, {4, 5});
    Bytes extra = good;
    extra.push_back(0);
    Bytes withHeaderOnly = header(3, 2);
    Bytes shortSignature = good;
    shortSignature.pop_back();
    // Both lengths are the largest that 32 bits hold, while only 22 bytes follow the header. A
    // check that added them in 32 bits would work with a wrapped sum.
    Bytes huge = header(0xffffffff, 0xffffffff);
    huge.resize(40);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"17 bytes", Bytes(good.begin(), good.begin() + 17)},
        {"header alone", withHeaderOnly},
        {"magic in lower case",
         [&] {
             Bytes b = good;
             std::copy_n("qvrb", 4, b.begin());
             return b;
         }()},
        {"other magic",
         [&] {
             Bytes b = good;
             b[3] = 'C';
             return b;
         }()},
        {"version 0",
         [&] {
             Bytes b = good;
             b[4] = 0;
             return b;
         }()},
        {"version 2",
         [&] {
             Bytes b = good;
             b[4] = 2;
             return b;
         }()},
        {"version 257",
         [&] {
             Bytes b = good;
             // Byte 5 is the high byte of the version, which becomes 1 + 256 = 257. A reader that
             // looked at the low byte alone would take it for version 1.
             b[5] = 1;
             return b;
         }()},
        {"reserved 1",
         [&] {
             Bytes b = good;
             b[14] = 1;
             return b;
         }()},
        {"reserved high byte",
         [&] {
             Bytes b = good;
             // Byte 17 is the last of the reserved field, so all four of its bytes have to be
             // compared.
             b[17] = 0x80;
             return b;
         }()},
        {"payload length 0",
         [] {
             // The two bytes that follow match the stated lengths, so only the rule against an
             // empty payload can refuse this token.
             Bytes b = header(0, 2);
             b.insert(b.end(), {4, 5});
             return b;
         }()},
        {"signature length 0",
         [] {
             // The three payload bytes match too; only the empty signature is wrong.
             Bytes b = header(3, 0);
             b.insert(b.end(), {1, 2, 3});
             return b;
         }()},
        {"both lengths 0", header(0, 0)},
        {"one byte after the signature", extra},
        {"signature one byte short", shortSignature},
        {"lengths beyond the data", huge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(deserializeSignedRBFToken(c.bytes).has_value());
    }
}

class InstalledFile : public ::testing::Test {
protected:
    std::string tokenPath() const { return root_ / "REMOVE_BEFORE_FLIGHT"; }
    void writeToken(const Bytes& bytes) {
        // Opening the stream replaces any earlier content, and the temporary is closed at the end
        // of the statement, so the next read sees exactly these bytes.
        std::ofstream(tokenPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Declared before the variable that uses its path. Members are destroyed in reverse, so the
    // environment setting ends before the folder does.
    vy::testing::TempDir root_{"install_root"};
    vy::testing::ScopedEnv installPath_{"FL_INSTALL_PATH", root_.path()};
};

TEST_F(InstalledFile, MissingFileOrFolderGivesNothing) {
    EXPECT_TRUE(readInstalledSignedRBFFile().empty());
    // The path now exists but is not a file, so this passes the existence check and stops at the
    // size query.
    std::filesystem::create_directory(tokenPath());
    EXPECT_TRUE(readInstalledSignedRBFFile().empty());
}

TEST_F(InstalledFile, ReadsTheTokenWholeUpTo65536Bytes) {
    const Bytes small = token({'p', 'a', 'y'}, {1, 2});
    writeToken(small);
    const Bytes read = readInstalledSignedRBFFile();
    EXPECT_EQ(read, small);
    ASSERT_TRUE(deserializeSignedRBFToken(read).has_value());

    // The payload of 65536 - 18 - 100 = 65418 bytes brings the file exactly to the limit, which is
    // still allowed.
    Bytes limit = token(Bytes(65536 - 18 - 100, 'p'), Bytes(100, 's'));
    ASSERT_EQ(limit.size(), 65536u);
    writeToken(limit);
    EXPECT_EQ(readInstalledSignedRBFFile(), limit);

    // One byte more, 65537 in all, must give nothing rather than a shortened token.
    limit.push_back('x');
    writeToken(limit);
    EXPECT_TRUE(readInstalledSignedRBFFile().empty());
}

// Permission checks do not stop root, so as root the check runs in a child
// that has given up to the unprivileged user.
void expectInUnprivilegedChild(const std::function<bool()>& check, const char* what) {
    const auto result = vy::testing::runInChild([&] {
        // The group is changed first, because a process that has given up its root user may no
        // longer change its group.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::fprintf(stderr, "could not drop privileges\n");
            // Exit code 2 keeps a failed drop of privileges apart from a failed check, which gives
            // 1.
            return 2;
        }
        if (!check()) {
            std::fprintf(stderr, "%s\n", what);
            return 1;
        }
        return 0;
    });
    // A fatal assertion leaves only this helper, so a caller still gets to restore the folder's
    // permissions afterwards.
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(InstalledFile, UnreadableFileGivesNothing) {
    writeToken(token({1}, {2}));
    ::chmod(root_.path().c_str(), 0755);
    ::chmod(tokenPath().c_str(), 0);
    // The folder was opened to 0755 so that the unprivileged child can reach the file and ask for
    // its size; only opening the file fails. Without access to the folder the reader would throw
    // instead, which is the next test.
    expectInUnprivilegedChild([] { return readInstalledSignedRBFFile().empty(); }, "an unreadable token file was read");
}

TEST_F(InstalledFile, FolderThatCannotBeExaminedThrows) {
    writeToken(token({1}, {2}));
    ::chmod(root_.path().c_str(), 0);
    // With mode 0 on the folder the existence query itself is refused, and that must not look like
    // a missing file. The mode is set back afterwards so that the folder can be used and removed
    // again.
    expectInUnprivilegedChild(
        [] {
            try {
                (void)readInstalledSignedRBFFile();
            } catch (const std::filesystem::filesystem_error&) {
                return true;
            }
            return false;
        },
        "no filesystem_error for a folder that cannot be examined");
    ::chmod(root_.path().c_str(), 0700);
}

TEST_F(InstalledFile, AFileGrowingWhileReadIsNeverReadPastTheLimit) {
    // A writer process appends until the file is well past the limit; no
    // read on the way gives more than the limit.
    const std::string path = tokenPath();
    writeToken(token({1}, {2}));
    // The argument after the script becomes $0, so the path needs no quoting inside the script
    // text. Each round appends 100 digits, 300000 bytes in all; starting from the 20-byte token,
    // the limit is passed after 656 rounds.
    vy::testing::BackgroundProcess grower(
        {"sh", "-c", "i=0; while [ $i -lt 3000 ]; do printf '%0100d' 0 >> \"$0\"; i=$((i+1)); done", path});
    std::size_t largestRead = 0;
    const bool grewPastLimit = vy::testing::waitFor(
        [&] {
            // The read comes before the size query, so every poll takes a sample, including those
            // close to the limit.
            largestRead = std::max(largestRead, readInstalledSignedRBFFile().size());
            return std::filesystem::file_size(path) > 65536;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(0));
    ASSERT_TRUE(grewPastLimit);
    EXPECT_LE(largestRead, 65536u);
    EXPECT_TRUE(readInstalledSignedRBFFile().empty());
    // The writer is waited for, so that it no longer appends to the file when the fixture removes
    // the folder.
    const auto done = grower.wait(std::chrono::seconds(30));
    EXPECT_TRUE(done.exited);
}

TEST_F(InstalledFile, AFileLargerThanItsReportedSizeIsNotRead) {
    // Files of /proc report size 0 and hold more: the bound of the read
    // itself, not the size check, keeps them out.
    const char* source = "/proc/kallsyms";
    std::ifstream probe(source, std::ios::binary);
    // The whole content has to be read to learn its length, since the reported size says nothing
    // here.
    std::string content((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
    if (content.size() <= 65536) {
        GTEST_SKIP() << source << " holds only " << content.size() << " bytes here";
    }
    // The existence check, the size query and the open all follow the link. The reported size 0
    // passes the limit, then the read fills all 65537 bytes of its buffer and the content is
    // dropped.
    std::filesystem::create_symlink(source, tokenPath());
    EXPECT_TRUE(readInstalledSignedRBFFile().empty());
}

}  // namespace
