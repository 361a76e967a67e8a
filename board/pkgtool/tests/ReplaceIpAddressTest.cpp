// board_pkg_tool -replaceipaddr on real files, with a hostname stub first on PATH.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>

#include "PackageTool.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/TempDir.h"

namespace vy::pkgtool::test {
namespace {

using vy::testing::ProcessResult;

// Only the "unicast" line holds the placeholder. It must also stay the first line that ends in a
// quote and a comma, because expected() finds the place for the blanks that way.
const std::string kConfig =
    "{\n"
    "  \"unicast\" : \"127.000.000.001\",\n"
    "  \"netmask\" : \"255.255.255.0\",\n"
    "  \"services\" : []\n"
    "}\n";

// Runs the built tool as a process of its own with a controlled environment. The stub lives in a
// separate directory from the configuration, so PATH never leads to the files under test.
class ReplaceIp : public ::testing::Test {
protected:
    // hostname -i prints this (and exits with status).
    void hostnamePrints(const std::string& text, int status = 0) {
        // The stub prints nothing and exits with 9 unless its first argument is -i. The text
        // becomes the format of a shell printf in single quotes: "\\n" in a test arrives as a line
        // feed, while a quote or a percent sign would not arrive as written.
        vy::testing::writeFile(
            bin_ / "hostname",
            "#!/bin/sh\n[ \"$1\" = -i ] || exit 9\nprintf '" + text + "'\nexit " + std::to_string(status) + "\n", true);
    }
    // The optional keeps an unset variable apart from an empty one; the fallback cases try both.
    ProcessResult replace(const std::string& file, const std::optional<std::string>& target) {
        vy::testing::ProcessOptions options;
        options.env["TARGET_IP_ADDR"] = target;
        options.env["PATH"] = bin_.path() + ":/usr/bin:/bin";
        return vy::testing::runProcess({PKG_TOOL_TESTKEY, "-replaceipaddr", file}, options);
    }
    std::string config(const std::string& content = kConfig) {
        std::string path = dir_ / "VSomeIPConfig.json";
        vy::testing::writeFile(path, content);
        return path;
    }
    static std::string expected(const std::string& address) {
        std::string fill(15 - address.size(), ' ');
        std::string text = kConfig;
        text.replace(text.find("127.000.000.001"), 15, address);
        return text.insert(text.find("\",\n") + 2, fill);
    }
    vy::testing::TempDir dir_{"replaceip"};
    vy::testing::TempDir bin_{"bin"};
};

TEST_F(ReplaceIp, TargetAddressFromTheEnvironmentKeepsTheFileLength) {
    // Differs from the address in the variable, so a tool that preferred hostname would be
    // noticed.
    hostnamePrints("192.168.7.9\\n");
    std::string path = config();
    ::chmod(path.c_str(), 0640);
    ProcessResult r = replace(path, "10.0.0.5");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "IP address replacement for file " + path + "\n");
    std::string text = vy::testing::readFile(path);
    EXPECT_EQ(text, expected("10.0.0.5"));
    EXPECT_NE(text.find("\"10.0.0.5\",       \n"), std::string::npos);  // seven blanks at the line end
    EXPECT_EQ(text.size(), kConfig.size());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Editing in place keeps the mode; a new file moved over the old one could lose it.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ReplaceIp, AddressFallsBackToHostnameThenToLoopback) {
    struct Case {
        const char* name;
        std::optional<std::string> target;
        std::string printed;
        int status;
        std::string address;
    };
    const Case cases[] = {
        {"unset", std::nullopt, "192.168.7.9\\n", 0, "192.168.7.9"},
        {"empty", "", "192.168.7.9\\n", 0, "192.168.7.9"},
        {"loopback", "127.0.0.1", "192.168.7.9\\n", 0, "192.168.7.9"},
        {"not an address", "eth0", "192.168.7.9\\n", 0, "192.168.7.9"},
        {"several from hostname", std::nullopt, "10.1.2.3 172.17.0.1 \\n", 0, "10.1.2.3"},
        {"IPv6 first", std::nullopt, "fe80::1 10.9.8.7\\n", 0, "10.9.8.7"},
        {"hostname fails but printed", std::nullopt, "10.4.4.4\\n", 1, "10.4.4.4"},
        {"hostname prints nothing", std::nullopt, "", 1, "127.0.0.1"},
        {"several in the variable", "10.0.0.7 10.0.0.8", "", 0, "10.0.0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostnamePrints(c.printed, c.status);
        // Written anew for each row, since the run before has used up the placeholder.
        std::string path = config();
        ProcessResult r = replace(path, c.target);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(vy::testing::readFile(path), expected(c.address));
    }
}

TEST_F(ReplaceIp, AFileWithoutPlaceholderStaysAsItWas) {
    hostnamePrints("192.168.7.9\\n");
    // The loopback address in its short form is not the placeholder, and the last line ends
    // without a line feed, which takes the branch that leaves the loop over lines.
    const std::string content = "{ \"unicast\" : \"127.0.0.1\" }\nno line feed at the end";
    std::string path = config(content);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ProcessResult r = replace(path, "10.0.0.5");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(vy::testing::readFile(path), content);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode shows that the file was not swapped for a copy with equal content.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// No stub is set up here: the tool stops at the missing file before it needs an address. Its -1
// leaves main as 255.
TEST_F(ReplaceIp, AMissingFileIsAnError) {
    ProcessResult r = replace(dir_ / "missing.json", "10.0.0.5");
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err, "VSomeIPConfig.json file does not exist\n");
    EXPECT_EQ(r.out, "");
}

// A read-only mount is used because it refuses writing even to root, whom mode bits would not
// stop. The tool's open fails, which it treats as nothing to do.
TEST_F(ReplaceIp, AFileThatCannotBeOpenedForWritingIsOnlyAnnounced) {
    hostnamePrints("192.168.7.9\\n");
    std::string path = config();
    ProcessResult tool;
    auto r = vy::testing::runInChild([&] {
        // A non-zero code from either mount step ends the child before the tool runs, so the check
        // after it can skip the test where mounting is not permitted.
        if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
        if (int rc = vy::testing::childExitCode(vy::testing::bindMount(path, path, true))) return rc;
        tool = replace(path, "10.0.0.5");
        // What the tool did is passed to the test as text on the child's stdout: exit code, bar,
        // output.
        std::cout << tool.exitCode << "|" << tool.out;
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(r);
    EXPECT_EQ(r.out, "0|IP address replacement for file " + path + "\n") << r.err;
    EXPECT_EQ(vy::testing::readFile(path), kConfig);
}

// A container gets its configuration as a link or as a file bound on its
// own: the file behind either is what must change.
TEST_F(ReplaceIp, ALinkedOrSingleBoundConfigurationIsEditedWhereItLies) {
    hostnamePrints("192.168.7.9\\n");
    struct Case {
        const char* what;
        bool bind;
    };
    for (const Case& c : {Case{"symbolic link", false}, Case{"file bind-mounted on its own", true}}) {
        SCOPED_TRACE(c.what);
        vy::testing::TempDir dir("replaceplace");
        const std::string real = dir / "real.json";
        const std::string seen = dir / "VSomeIPConfig.json";
        vy::testing::writeFile(real, kConfig);
        // The covered file gets a text of its own, so an edit that landed in it instead of in the
        // bound file would show.
        if (c.bind)
            vy::testing::writeFile(seen, "the file the binding covers");
        else
            std::filesystem::create_symlink(real, seen);
        auto r = vy::testing::runInChild([&] {
            if (c.bind) {
                if (int rc = vy::testing::childExitCode(vy::testing::enterPrivateMounts())) return rc;
                if (int rc = vy::testing::childExitCode(vy::testing::bindMount(real, seen))) return rc;
            }
            ProcessResult tool = replace(seen, "10.0.0.5");
            std::cout << tool.exitCode << "|" << tool.err;
            return 0;
        });
        VY_SKIP_IF_NOT_PERMITTED(r);
        EXPECT_EQ(r.out, "0|") << r.err;
        EXPECT_EQ(vy::testing::readFile(real), expected("10.0.0.5"));
        // A tool that renamed a new file over the path would have turned the link into a regular
        // file.
        EXPECT_EQ(std::filesystem::is_symlink(seen), !c.bind);
        // The mount exists only in the child's private namespace, so out here the path shows the
        // covered file again, which must be untouched.
        if (c.bind) {
            EXPECT_EQ(vy::testing::readFile(seen), "the file the binding covers");
        }
    }
}

TEST_F(ReplaceIp, AFailedWriteExitsWith255AndSaysWhy) {
    hostnamePrints("192.168.7.9\\n");
    std::string path = config();
    auto r = vy::testing::runInChild([&] {
        // Writes past the first byte of a file fail (EFBIG) under this limit.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit and the ignored signal both pass to the tool through fork and exec. The first
        // line, "{" and a line feed, takes 2 bytes, so the changed line starts at offset 2, beyond
        // the limit of 1, and its write fails without a byte written.
        struct rlimit limit {
            1, 1
        };
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        ProcessResult tool = replace(path, "10.0.0.5");
        std::cout << tool.exitCode << "|" << tool.err;
        return 0;
    });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("255|Cannot write " + path + ": File too large\n"));
}

TEST(ReplaceInLine, EveryPlaceholderIsReplacedAndPaddedAtTheLineEnd) {
    struct Case {
        std::string line;
        bool changed;
        std::string result;
    };
    const Case cases[] = {
        {"\"127.000.000.001\",", true, "\"10.0.0.5\",       "},
        {"a 127.000.000.001 b 127.000.000.001 c", true, "a 10.0.0.5 b 10.0.0.5 c              "},
        {"127x000y000z001", true, "10.0.0.5       "},  // each "." stands for any character
        {"127.000.000.00", false, "127.000.000.00"},
        {"127.0.0.1", false, "127.0.0.1"},
        {"127.000.000\r001", false, "127.000.000\r001"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string line = c.line;
        EXPECT_EQ(ReplaceInLine("10.0.0.5", line), c.changed);
        EXPECT_EQ(line, c.result);
    }
}

TEST_F(ReplaceIp, TwoPlaceholdersOnALineLoseNoByteOfTheNextLine) {
    hostnamePrints("");
    // The first line has 37 characters. With both addresses put in it has 23, and 14 blanks bring
    // it back to 37. Fewer would leave old bytes behind, more would overwrite the line feed and
    // "next line".
    std::string path = config("[\"127.000.000.001\",\"127.000.000.001\"]\nnext line\n");
    ProcessResult r = replace(path, "10.0.0.5");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(vy::testing::readFile(path), "[\"10.0.0.5\",\"10.0.0.5\"]              \nnext line\n");
}

}  // namespace
}  // namespace vy::pkgtool::test
