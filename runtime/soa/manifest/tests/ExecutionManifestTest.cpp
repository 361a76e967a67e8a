/*
 * Checks how a JSON manifest file fills an ExecutionManifest, on two levels. The first fixture
 * writes a text to a temporary file, loads it into an object of its own, and compares the fields
 * together with the captured std::cerr text. The second fixture exercises GetInstance in child
 * processes, because the shared instance and the working folder belong to a whole process. The
 * feature switch that selects the default storage is process-wide as well, so the first fixture
 * removes it after each test.
 */
#include "vy/soa/manifest_utils/ExecutionManifest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "LoadCapture.h"
#include "foundation/feature/FeatureFlags.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::manifest_utils {
namespace {

using vy::testing::TempDir;
using vy::testing::writeFile;
namespace feature = foundation::feature;

// While this feature is off the default storage is "sqlite"; on or undefined, it is "json".
constexpr const char* kFeature = "PersistencyJSON_src";

// The members are pasted in unchanged, so they must already be valid JSON pairs: "Name": "a"
// becomes {"Process": {"Name": "a"}}.
std::string ProcessManifest(const std::string& members) { return "{\"Process\": {" + members + "}}"; }

// GoogleTest builds a new fixture for each test, so manifest_ starts unloaded. Several loads
// within one test reach the same object, which is what the tests on kept and cleared fields depend
// on.
class ExecutionManifestLoad : public ::testing::Test {
protected:
    // Feature switches outlive the fixture. One left at off would turn the expected "json" default
    // of a later test into "sqlite".
    void TearDown() override { feature::testing::removeFeature(kFeature); }

    // Loads content from a file into manifest_ and returns the error text
    // with the file's path replaced by PATH.
    std::string Load(const std::string& content) {
        // The same file is rewritten on each call, so a test can load several texts in a row under
        // one path.
        writeFile(path_, content);
        return LoadPath(path_);
    }
    // Writes nothing first, which lets a test name a file that does not exist.
    std::string LoadPath(const std::string& path) { return test::LoadCapturingErrors(manifest_, path); }

    TempDir dir_{"exmanifest"};
    // Must stay below dir_: members are initialised in declaration order, and this one reads dir_.
    std::string path_ = dir_ / "ExecutionManifest.json";
    ExecutionManifest manifest_;
};

// Construction alone leaves the storage empty and the queue size 0; Clear is what puts "json" and
// 10000 there. The difference lets the instance tests tell an untouched object from a cleared or
// loaded one.
TEST_F(ExecutionManifestLoad, ANewInstanceHasNoDefaultsUntilALoad) {
    EXPECT_EQ(manifest_.persistencyStorage, "");
    EXPECT_EQ(manifest_.logQueueSize, 0u);
    manifest_.Clear();
    EXPECT_EQ(manifest_.persistencyStorage, "json");
    EXPECT_EQ(manifest_.logQueueSize, 10000u);
}

// Of two "Process" keys the first wins, so the name is "pump" and not "second". The "Name" inside
// "Other" must not leak in either, and the extra keys cause no message.
TEST_F(ExecutionManifestLoad, ReadsEveryKeyOfProcessAndIgnoresTheRest) {
    const std::string err = Load(R"({"Other": {"Name": "x"}, "Process": {
        "Name": "pump", "ApplicationID": "PUMP", "LogBackend": "spdlog", "LogMode": "File",
        "LogFilePath": "logs/pump.txt", "DefaultLogLevel": "Debug", "LogDescription": "Pump control",
        "PersistencyStorage": "sqlite", "LogQueueSize": 500, "ROS2_NodeName": "node"},
        "Process": {"Name": "second"}})");
    EXPECT_EQ(err, "");
    EXPECT_EQ(manifest_.name, "pump");
    EXPECT_EQ(manifest_.applicationId, "PUMP");
    EXPECT_EQ(manifest_.logBackend, "spdlog");
    EXPECT_EQ(manifest_.logMode, "File");
    EXPECT_EQ(manifest_.logFilePath, "logs/pump.txt");
    EXPECT_EQ(manifest_.defaultLogLevel, "Debug");
    EXPECT_EQ(manifest_.logDescription, "Pump control");
    EXPECT_EQ(manifest_.persistencyStorage, "sqlite");
    EXPECT_EQ(manifest_.logQueueSize, 500u);
}

// 18446744073709551615 is the largest 64-bit unsigned value, so it would be lost on a way through
// a signed integer or a double. 0 is a valid size and is kept, while -1, 1.5 and the text "500"
// fall back to 10000 without a message.
TEST_F(ExecutionManifestLoad, LogQueueSizeTakesOnlyANonNegativeInteger) {
    const struct {
        const char* member;
        std::uint64_t expected;
    } cases[] = {
        {R"("LogQueueSize": 500)", 500},       {R"("LogQueueSize": 18446744073709551615)", 18446744073709551615u},
        {R"("LogQueueSize": 0)", 0},           {R"("LogQueueSize": -1)", 10000},
        {R"("LogQueueSize": 1.5)", 10000},     {R"("LogQueueSize": "500")", 10000},
        {R"("Name": "no queue size")", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        EXPECT_EQ(Load(ProcessManifest(c.member)), "");
        EXPECT_EQ(manifest_.logQueueSize, c.expected);
    }
}

// The feature decides only what stands in for an absent or unusable value: an explicit "json"
// survives with the feature off. Values are compared with case, so "SQLITE" is reported and
// replaced, whereas the number 1 is replaced silently.
TEST_F(ExecutionManifestLoad, PersistencyStorageDefaultFollowsTheFeature) {
    const struct {
        const char* name;
        int feature;  // -1 undefined, 0 off, 1 on
        const char* member;
        const char* expected;
        const char* err;
    } cases[] = {
        {"absent, no feature", -1, R"("Name": "a")", "json", ""},
        {"absent, feature on", 1, R"("Name": "a")", "json", ""},
        {"absent, feature off", 0, R"("Name": "a")", "sqlite", ""},
        {"explicit json, feature off", 0, R"("PersistencyStorage": "json")", "json", ""},
        {"capitals, feature off", 0, R"("PersistencyStorage": "SQLITE")", "sqlite",
         "ExecutionManifest: invalid PersistencyStorage value 'SQLITE', falling back to 'sqlite'\n"},
        {"capitals, no feature", -1, R"("PersistencyStorage": "SQLITE")", "json",
         "ExecutionManifest: invalid PersistencyStorage value 'SQLITE', falling back to 'json'\n"},
        {"not a string, feature off", 0, R"("PersistencyStorage": 1)", "sqlite", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.feature < 0) {
            // The preceding row may have left the feature defined. "capitals, no feature" follows
            // a row that set it to off, and would fall back to "sqlite" without this removal.
            feature::testing::removeFeature(kFeature);
        } else {
            feature::testing::setFeature(kFeature, c.feature == 1);
        }
        EXPECT_EQ(Load(ProcessManifest(c.member)), c.err);
        EXPECT_EQ(manifest_.persistencyStorage, c.expected);
        // The default is independent of the file just loaded: in the explicit json row the field
        // is "json" while the default is "sqlite".
        EXPECT_EQ(ExecutionManifest::GetDefaultPersistencyStorage(), c.feature == 0 ? "sqlite" : "json");
    }
}

TEST_F(ExecutionManifestLoad, ValuesOfTheWrongTypeBecomeEmptyAndAZeroCutsAText) {
    EXPECT_EQ(Load(ProcessManifest(R"("LogMode": 5, "Name": ["x"], "ApplicationID": "AB\u0000CD")")), "");
    EXPECT_EQ(manifest_.logMode, "");
    EXPECT_EQ(manifest_.name, "");
    EXPECT_EQ(manifest_.applicationId, "AB");
}

// A file that cannot be opened or parsed must not touch the fields, so "kept" and 7 survive the
// whole series. A parsed file with the wrong root behaves differently and does clear them.
TEST_F(ExecutionManifestLoad, FilesThatDoNotLoadLeaveTheFieldsAsTheyWere) {
    ASSERT_EQ(Load(ProcessManifest(R"("Name": "kept", "LogQueueSize": 7)")), "");
    const struct {
        const char* name;
        std::string content;
        const char* err;
    } cases[] = {
        {"not JSON", "{\"Process\": ", "Failed to parse ExecutionManifest, path: PATH\n"},
        {"trailing comma", "{\"Process\": {},}", "Failed to parse ExecutionManifest, path: PATH\n"},
        {"byte-order mark", "\xEF\xBB\xBF{\"Process\": {}}", "Failed to parse ExecutionManifest, path: PATH\n"},
        {"empty file", "", "Failed to parse ExecutionManifest, path: PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Load(c.content), c.err);
        EXPECT_EQ(manifest_.name, "kept");
        EXPECT_EQ(manifest_.logQueueSize, 7u);
    }
    // A missing file has its own message, "Failed to open"; the empty file above opens but does
    // not parse.
    EXPECT_EQ(LoadPath(dir_ / "missing.json"), "Failed to open ExecutionManifest, path: PATH\n");
    EXPECT_EQ(manifest_.name, "kept");
}

// A reader that used one stack frame per level, while parsing or while freeing the result, would
// crash at a million levels. The balanced text is valid JSON whose "Process" is an array, so the
// load succeeds with the defaults.
TEST_F(ExecutionManifestLoad, ADeeplyNestedProcessDoesNotExhaustTheStack) {
    const std::size_t depth = 1000000;
    EXPECT_EQ(Load("{\"Process\": " + std::string(depth, '[') + std::string(depth, ']') + "}"), "");
    EXPECT_EQ(manifest_.persistencyStorage, "json");
    // Without the closing brackets the same depth takes the error path, which has to cope with the
    // open levels too.
    EXPECT_EQ(Load("{\"Process\": " + std::string(depth, '[')), "Failed to parse ExecutionManifest, path: PATH\n");
}

// These texts are valid JSON, so the earlier fields are dropped before the root is rejected: "old"
// is gone and the defaults are in place, although an error is printed.
TEST_F(ExecutionManifestLoad, ARootThatIsNoObjectLeavesTheDefaults) {
    ASSERT_EQ(Load(ProcessManifest(R"("Name": "old")")), "");
    for (const char* root : {"[1, 2]", "42", "\"text\"", "null"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(Load(root), "ExecutionManifest: root of PATH is not a JSON object\n");
        EXPECT_EQ(manifest_.name, "");
        EXPECT_EQ(manifest_.persistencyStorage, "json");
        EXPECT_EQ(manifest_.logQueueSize, 10000u);
    }
}

// A missing "Process" and one that is an array both count as having no members, without an error.
// Nothing of the first load may remain, so the queue size returns from 3 to 10000.
TEST_F(ExecutionManifestLoad, ASecondLoadWithoutProcessKeepsOnlyTheDefaults) {
    ASSERT_EQ(Load(ProcessManifest(R"("Name": "first", "LogMode": "File", "LogQueueSize": 3)")), "");
    for (const char* content : {R"({"Other": 1})", R"({"Process": [1]})"}) {
        SCOPED_TRACE(content);
        ASSERT_EQ(Load(content), "");
        EXPECT_EQ(manifest_.name, "");
        EXPECT_EQ(manifest_.logMode, "");
        EXPECT_EQ(manifest_.persistencyStorage, "json");
        EXPECT_EQ(manifest_.logQueueSize, 10000u);
    }
}

// GetInstance is process-wide and reads the working folder: each case runs
// in a child process with a folder of its own.
class ExecutionManifestInstance : public ::testing::Test {
protected:
    // GetInstance is called only inside fn, so each child makes the first call of its process. The
    // time limit turns a hang, such as a deadlock between first callers, into a failed test.
    vy::testing::ProcessResult RunInFolder(const std::function<int()>& fn) {
        vy::testing::ProcessOptions options;
        options.workingDir = cwd_.path();
        options.timeout = std::chrono::seconds(10);
        return vy::testing::runInChild(fn, options);
    }
    TempDir cwd_{"exinstance"};
};

TEST_F(ExecutionManifestInstance, WithoutAFileNothingIsLoadedOrPrinted) {
    // The child reports a failure through std::cerr and a non-zero result, which the parent checks
    // and prints.
    const auto r = RunInFolder([] {
        auto m = ExecutionManifest::GetInstance();
        // Empty and 0 are the values of a new object; "json" and 10000 would show that it had been
        // cleared or loaded.
        if (!m->persistencyStorage.empty() || m->logQueueSize != 0) {
            std::cerr << "defaults were set: '" << m->persistencyStorage << "' " << m->logQueueSize;
            return 1;
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(ExecutionManifestInstance, ConcurrentFirstCallersLoadOnceAndShareTheInstance) {
    // The invalid value prints one line per load.
    writeFile(cwd_ / "ExecutionManifest.json", ProcessManifest(R"("Name": "pump", "PersistencyStorage": "X")"));
    const auto r = RunInFolder([] {
        std::vector<std::thread> threads;
        std::vector<ExecutionManifest*> seen(8);
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // seen has its full size before the threads start and each thread writes its own
            // element, so no lock is needed. The returned handle is gone after this statement;
            // reading p->name later relies on the instance outliving it.
            threads.emplace_back([&seen, i] { seen[i] = ExecutionManifest::GetInstance().get(); });
        }
        // Joining first makes the threads' writes visible to the loop below.
        for (auto& t : threads) t.join();
        for (auto* p : seen) {
            if (p != seen.front() || p->name != "pump") {
                std::cerr << "a caller saw another or an unloaded instance";
                return 1;
            }
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // Exactly one line means one load; a load per thread would print eight.
    EXPECT_EQ(r.err, "ExecutionManifest: invalid PersistencyStorage value 'X', falling back to 'json'\n");
}

TEST_F(ExecutionManifestInstance, AStatusErrorReachesTheCallerAndTheNextCallLoadsAgain) {
    // A symbolic link to itself: its status fails with a loop error, not
    // with absence.
    const std::string name = cwd_ / "ExecutionManifest.json";
    std::filesystem::create_symlink("ExecutionManifest.json", name);
    const auto r = RunInFolder([&name] {
        try {
            // The exception must leave the instance open to another attempt. If the failed call
            // counted as the first load, the second call would return an object without a name.
            ExecutionManifest::GetInstance();
            std::cerr << "no exception";
            return 1;
        } catch (const std::filesystem::filesystem_error&) {
        }
        // This removes the link itself and frees the name for a regular file; writing through the
        // looping link would fail.
        std::filesystem::remove(name);
        writeFile(name, ProcessManifest(R"("Name": "second try")"));
        if (ExecutionManifest::GetInstance()->name != "second try") {
            std::cerr << "not loaded on the second call";
            return 1;
        }
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
}

}  // namespace
}  // namespace vy::soa::manifest_utils
