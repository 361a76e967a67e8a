/*
 * Checks the set-up steps for isolated tests, the /proc readers and the sqlite3 wrapper against
 * the real system. Mounts and user changes are made in children, so they never touch the test
 * process. Inside such a child each step's result becomes an exit code: zero goes on, anything
 * else is returned at once, and the parent then skips the test for a refusal or fails it for any
 * other error. Codes from 10 up mark the checks of the test itself.
 */
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/Sandbox.h"
#include "vy/testing/Sqlite3Tool.h"
#include "vy/testing/TempDir.h"
#include "vy/testing/TestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

using namespace vy::testing;

// A default-made step counts as success. Of the two failures only the one with EPERM is a refusal;
// ENOENT is an ordinary error.
TEST(SetupStep, NamesTheStepAndItsErrnoTextAndTellsRefusalsApart) {
    EXPECT_TRUE(SetupStep());
    const SetupStep refused("mount tmpfs on /x", EPERM);
    EXPECT_FALSE(refused);
    EXPECT_TRUE(refused.notPermitted());
    EXPECT_EQ(refused.what(), std::string("mount tmpfs on /x: ") + std::strerror(EPERM));
    EXPECT_FALSE(SetupStep("bind", ENOENT).notPermitted());
}

// A step that fails for another reason than a refusal fails the test
// instead of skipping it.
TEST(SetupStep, AChildReportsARefusalForSkippingAndAnyOtherFailureAsOne) {
    auto refused = runInChild([] { return childExitCode(SetupStep("unshare(CLONE_NEWNS)", EPERM)); });
    EXPECT_TRUE(setupNotPermitted(refused));
    EXPECT_EQ(refused.err, std::string("unshare(CLONE_NEWNS): ") + std::strerror(EPERM) + "\n");

    // The missing source gives ENOENT even where mounting is allowed, and the message must name
    // both paths.
    auto broken = runInChild([] { return childExitCode(bindMount("/no/such/source", "/no/such/target")); });
    EXPECT_FALSE(setupNotPermitted(broken));
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.err, "bind /no/such/source over /no/such/target: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST(Sandbox, TmpfsHasItsSizeAndReadOnlyBindingsRefuseWrites) {
    TempDir dir;
    const std::string small = dir / "small";
    const std::string sealed = dir / "sealed";
    std::filesystem::create_directories(small);
    std::filesystem::create_directories(sealed);
    auto r = runInChild([&]() -> int {
        if (int rc = childExitCode(enterPrivateMounts())) return rc;
        if (int rc = childExitCode(mountTmpfs(small, "256k"))) return rc;
        struct statvfs fs {};
        // The size is blocks times fragment size, and 256k must come out as exactly 262144 bytes.
        if (::statvfs(small.c_str(), &fs) != 0 || fs.f_blocks * fs.f_frsize != 256 * 1024) {
            std::printf("tmpfs of %lu bytes\n", static_cast<unsigned long>(fs.f_blocks * fs.f_frsize));
            return 10;
        }
        if (int rc = childExitCode(fillFileSystem(small + "/filler"))) return rc;
        // No block may be left for unprivileged writers once the filler file is written.
        if (::statvfs(small.c_str(), &fs) != 0 || fs.f_bavail != 0) return 11;
        if (int rc = childExitCode(bindMount(sealed, sealed, true))) return rc;
        // The errno matters: only EROFS shows that the read-only mount refused the file, and not a
        // missing folder or a permission.
        if (::open((sealed + "/f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) >= 0 || errno != EROFS) return 12;
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(r);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << "exit " << r.exitCode << ": " << r.out << r.err;
    // The mounts went with the child.
    EXPECT_TRUE(std::filesystem::is_empty(small));
    // The folder was bound onto itself read-only in the child; this write succeeds only if that
    // binding did not reach the parent's mounts.
    writeFile(sealed + "/f", "writable again");
}

TEST(Sandbox, DroppingToNobodyKeepsTheSavedRootOnlyWhenAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "saved root kept" : "all ids dropped");
        auto r = runInChild([keep]() -> int {
            // Dropping all ids cannot be undone, so each round of the loop uses its own child.
            if (int rc = childExitCode(dropToNobody(keep))) return rc;
            uid_t ru, eu, su;
            gid_t rg, eg, sg;
            ::getresuid(&ru, &eu, &su);
            ::getresgid(&rg, &eg, &sg);
            std::printf("%u %u %u %u %u %u %d", ru, eu, su, rg, eg, sg, ::getgroups(0, nullptr));
            return 0;
        });
        VY_SKIP_IF_NOT_PERMITTED(r);
        const std::string saved = keep ? "0" : "65534";
        // The order is real, effective and saved user, the same for the group, then the number of
        // supplementary groups. With the saved root kept, the line reads "65534 65534 0 65534
        // 65534 0 0".
        EXPECT_EQ(r.out, "65534 65534 " + saved + " 65534 65534 " + saved + " 0") << r.err;
    }
}

TEST(ProcInfo, ReadsStateCommandLineAndDescriptorsOfAChild) {
    TempDir dir;
    ProcessOptions options;
    options.workingDir = dir.path();
    // The space inside one argument and the empty last argument check that the command line is
    // split at its terminators, not at blanks, and that empty entries survive.
    BackgroundProcess app({testAppPath(), "one arg", ""}, options);
    const pid_t pid = app.pid();
    ASSERT_TRUE(waitFor([&] { return proc::state(pid) == "S"; })) << proc::state(pid);
    EXPECT_THAT(proc::commandLine(pid), ::testing::ElementsAre(testAppPath(), "one arg", ""));
    // The kernel reports the resolved folder, so the expected path has its symbolic links resolved
    // too.
    EXPECT_EQ(proc::workingDir(pid), std::filesystem::canonical(dir.path()).string());
    // Its standard three and what this process passes on to every child:
    // none of the runner's own descriptors.
    std::vector<int> inherited{0, 1, 2};
    for (int fd : proc::openDescriptors(::getpid())) {
        // Descriptors without the close-on-exec flag survive into the started program, so they
        // belong to the expected list.
        if (fd > 2 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) inherited.push_back(fd);
    }
    EXPECT_EQ(proc::openDescriptors(pid), inherited);
    ::kill(pid, SIGSTOP);
    EXPECT_TRUE(waitFor([&] { return proc::state(pid) == "T"; }));
    ::kill(pid, SIGCONT);
    app.stop(SIGKILL);
    // A killed child that nobody has waited for would still show a zombie state; the empty text
    // shows that stop() also reaped it.
    EXPECT_EQ(proc::state(pid), "");
    EXPECT_TRUE(proc::commandLine(pid).empty());
}

TEST(ProcInfo, OwnDescriptorsLeaveOutTheListingItself) {
    const auto before = proc::openDescriptors(::getpid());
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto after = proc::openDescriptors(::getpid());
    ::close(fd);
    // The one descriptor opened between the two listings must raise the count by exactly one.
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_THAT(after, ::testing::Contains(fd));
}

TEST(Sqlite3Tool, RunsStatementsAndReportsFailures) {
    TempDir dir;
    const std::string db = dir / "t.db";
    // One call runs all three statements, and only the SELECT prints.
    EXPECT_EQ(sqlite3Out(db, "CREATE TABLE t(a); INSERT INTO t VALUES(7); SELECT a FROM t;"), "7\n");
    auto bad = sqlite3Tool(db, "SELECT a FROM nowhere;");
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.err, ::testing::HasSubstr("no such table"));
}
