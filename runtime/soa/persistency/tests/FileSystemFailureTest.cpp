// Syncs onto a full or read-only file system, made in a private mount
// namespace of a child process; skipped where that is not permitted.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "ProbeSupport.h"
#include "vy/testing/Sandbox.h"

namespace fs = std::filesystem;
using vy::soa::per::test::ProbeEnv;
using Lines = std::vector<std::string>;

namespace {

using vy::testing::bindMount;
using vy::testing::childExitCode;
using vy::testing::enterPrivateMounts;
using vy::testing::mountTmpfs;

// Child-side check: prints what differs and yields a failing exit code.
int expectLines(const vy::soa::per::test::ProbeRun& run, const Lines& expected, int failCode) {
    if (run.lines == expected) return 0;
    std::cerr << "unexpected probe results:";
    for (const auto& l : run.lines) std::cerr << " [" << l << "]";
    std::cerr << "\n" << run.output() << std::endl;
    return failCode;
}

class FullOrReadOnly : public ::testing::TestWithParam<std::tuple<std::string, std::string>> {
protected:
    std::string backend() const { return std::get<0>(GetParam()); }
    bool full() const { return std::get<1>(GetParam()) == "full"; }
};

}  // namespace

TEST_P(FullOrReadOnly, SyncFailsAndLeavesThePreviousFileByteIdentical) {
    ProbeEnv env(backend());
    fs::create_directories(env.dataDir());
    const std::string file = env.dataDir() + "/S" + (backend() == "json" ? ".json" : ".db");
    auto result = vy::testing::runInChild([&]() -> int {
        if (int rc = childExitCode(enterPrivateMounts())) return rc;
        if (full()) {
            if (int rc = childExitCode(mountTmpfs(env.dataDir(), "512k"))) return rc;
        }
        if (int rc = expectLines(env.run({"open", "S", "set", "k", "old", "fill", "20", "100", "sync"}),
                                 {"open 9 1", "set 0", "fill 0", "sync 0"}, 10))
            return rc;
        const std::string before = vy::testing::readFile(file);
        if (full()) {
            if (int rc = expectLines(env.run({"fillfs", env.dataDir() + "/filler"}), {"fillfs done"}, 11)) return rc;
        } else if (int rc = childExitCode(bindMount(env.dataDir(), env.dataDir(), true))) {
            return rc;
        }
        // A larger value than the free space could ever hold.
        if (int rc = expectLines(env.run({"open", "S", "setbig", "k", "262144", "sync", "getsize", "k"}),
                                 {"open 0 1", "setbig 0", "sync 4", "getsize 0 262144"}, 12))
            return rc;
        if (vy::testing::readFile(file) != before) {
            std::cerr << "the storage file changed" << std::endl;
            return 13;
        }
        for (const auto& e : fs::directory_iterator(env.dataDir())) {
            const auto name = e.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                std::cerr << "temporary file left: " << name << std::endl;
                return 14;
            }
        }
        // After the space comes back the same data syncs.
        if (full()) {
            if (int rc = expectLines(env.run({"rm", env.dataDir() + "/filler", "open", "S", "set", "k", "new", "sync"}),
                                     {"rm 0", "open 0 1", "set 0", "sync 0"}, 15))
                return rc;
        }
        return 0;
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "exit " << result.exitCode << "\n" << result.err;
}

INSTANTIATE_TEST_SUITE_P(Backend, FullOrReadOnly,
                         ::testing::Combine(::testing::Values("json", "sqlite"), ::testing::Values("full", "readonly")),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param); });

// The table of a new SQLite storage is created inside the transaction of the
// first sync when a callback is registered; a first sync that fails on a full
// device rolls that back, and the next sync must still create the table.
TEST(SqliteStorageOnFullDevice, SyncAfterAFailedFirstSyncStillCreatesTheTable) {
    ProbeEnv env("sqlite");
    fs::create_directories(env.dataDir());
    auto result = vy::testing::runInChild([&]() -> int {
        if (int rc = childExitCode(enterPrivateMounts())) return rc;
        if (int rc = childExitCode(mountTmpfs(env.dataDir(), "512k"))) return rc;
        const std::string filler = env.dataDir() + "/filler";
        if (int rc =
                expectLines(env.run({"callback", "open", "S", "fillfs", filler, "setbig", "k", "204800", "sync", "rm",
                                     filler, "sync"}),
                            {"callback S 0", "open 0 1", "fillfs done", "setbig 0", "sync 4", "rm 0", "sync 0"}, 20))
            return rc;
        return expectLines(env.run({"open", "S", "getsize", "k"}), {"open 0 1", "getsize 0 204800"}, 21);
    });
    VY_SKIP_IF_NOT_PERMITTED(result);
    EXPECT_TRUE(result.exited && result.exitCode == 0) << "exit " << result.exitCode << "\n" << result.err;
}
