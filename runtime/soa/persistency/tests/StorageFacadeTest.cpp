// The public entry points, each run in a fresh probe process so that the
// manifest, HOME and the process-wide registry are those of the case.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "ProbeSupport.h"
#include "vy/soa/per/StorageUtils.h"
#include "vy/testing/Sqlite3Tool.h"

namespace fs = std::filesystem;
using vy::soa::per::test::ProbeEnv;
using vy::soa::per::test::ProbeRun;
using Lines = std::vector<std::string>;

namespace {

using vy::testing::sqlite3Out;

// The parameter is the back-end name written to the manifest. Each TEST_P therefore runs once per
// back end, and ext() gives the matching file ending for looking at the storage from outside.
class BothBackends : public ::testing::TestWithParam<std::string> {
protected:
    std::string backend() const { return GetParam(); }
    std::string ext() const { return backend() == "json" ? ".json" : ".db"; }
};

}  // namespace

TEST(StoragePaths, FollowHomeApplicationIdAndBackend) {
    struct Case {
        std::string name, backend, appId, rel;
    };
    // With an application id the storage name becomes a folder and the id the file name. Without
    // one the ending is appended to the name as it stands, so "dir/" gives "dir/.db" and an empty
    // name gives ".json". A leading slash does not make the path absolute: "/var/x" still lies
    // below the data folder.
    const Case cases[] = {
        {"Settings", "json", "APP1", "Settings/APP1.json"},
        {"Settings", "sqlite", "APP1", "Settings/APP1.db"},
        {"/var/x", "sqlite", "APP1", "var/x/APP1.db"},
        {"Settings", "json", "", "Settings.json"},
        {"/var/x", "sqlite", "", "var/x.db"},
        {"", "json", "", ".json"},
        {"dir/", "sqlite", "", "dir/.db"},
        {"dir/", "json", "", "dir/.json"},
        {"a.b", "json", "", "a.b.json"},
        {"x", "JSON", "", "x.db"},  // only the exact back-end name means a JSON file
        {"./x", "json", "", "./x.json"},
    };
    // The application id comes from the manifest, so it needs one environment per value. The cases
    // sharing an id are then asked in a single run, three for "APP1" and eight for the empty one.
    for (const std::string appId : {"APP1", ""}) {
        ProbeEnv env("json", appId);
        Lines args;
        Lines expected;
        for (const auto& c : cases) {
            if (c.appId != appId) continue;
            args.insert(args.end(), {"path", c.name, c.backend});
            expected.push_back("path " + env.dataDir() + "/" + c.rel);
        }
        auto run = env.run(args);
        ASSERT_TRUE(run.ok()) << run.output();
        EXPECT_EQ(run.lines, expected) << appId;
    }
}

TEST(StoragePaths, NamesThatLeaveTheDataFolderAreRefused) {
    ProbeEnv env("json");
    // The list covers names that climb directly, names that climb after entering a folder, and
    // "a/..", which ends on the data folder itself rather than on something inside it.
    for (const std::string name : {"..", "../x", "a/../../x", "a/..", "/../x", "../../../../tmp/evil"}) {
        // All four entry points get the name in one process, and each must answer with its own
        // result line instead of ending the probe.
        auto run = env.run({"path", name, "json", "open", name, "reset", name, "size", name});
        ASSERT_TRUE(run.ok()) << run.output();
        ASSERT_EQ(run.lines.size(), 4u) << run.output();
        EXPECT_EQ(run.lines[0].rfind("path-error ", 0), 0u) << name << ": " << run.lines[0];
        EXPECT_EQ(run.lines[1], "open 1 0") << name;
        EXPECT_EQ(run.lines[2], "reset 1") << name;
        EXPECT_EQ(run.lines[3], "size 0") << name;
    }
    // The same for an application id from the manifest.
    ProbeEnv evil("json", "../../../elsewhere");
    auto run = evil.run({"open", "Settings", "set", "k", "v", "sync"});
    // The second figure of an open line tells whether the probe got a storage. With 0 there, the
    // later set and sync have nothing to work on.
    EXPECT_EQ(run.lines, (Lines{"open 1 0", "set no-storage", "sync no-storage"}));
    // Joined without a check, per/Settings/../../../elsewhere would go up from Settings to per,
    // soa and .local and end here.
    EXPECT_FALSE(fs::exists(evil.home() + "/.local/elsewhere.json"));
    EXPECT_FALSE(fs::exists(evil.home() + "/.local/soa/elsewhere.json"));
}

TEST(StoragePaths, NulInANameIsRefused) {
    // Called in the test process, not through the probe, because a command-line argument ends at
    // its first zero byte and could not carry this name.
    vy::testing::TempHome home;
    // The length 4 keeps the zero byte and the "x" behind it; without it the string would be just
    // "..", which is refused for another reason.
    EXPECT_THROW(vy::soa::per::StorageUtils::getStoragePath(std::string("..\0x", 4), "json"),
                 vy::soa::per::InvalidStorageName);
}

TEST(StoragePaths, WithoutHomeNothingOpens) {
    ProbeEnv env("json");
    auto run = env.run({"open", "S", "size", "S", "reset", "S"}, /*withHome=*/false);
    ASSERT_TRUE(run.ok()) << run.output();
    // The open prints 255, the same figure as where a call leaves the caller's result alone, and
    // yields no storage. The size falls back to 0.
    EXPECT_EQ(run.lines, (Lines{"open 255 0", "size 0", "reset 4"}));
    EXPECT_NE(run.output().find("Exception caught in GetKeyValueStorage: "), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("exception caught in GetCurrentKeyValueStorageSize: "), std::string::npos);
}

TEST_P(BothBackends, DataSurvivesARestart) {
    ProbeEnv env(backend());
    // A three-byte and a four-byte UTF-8 character with a space between them.
    const std::string unicode = "\xE2\x82\xAC \xF0\x9F\x98\x80";
    // "gone" is synced before it is removed, so the second sync has to delete a stored pair and
    // not merely leave out one that never reached the file.
    auto first = env.run({"open", "S", "set", "a", "1", "set", "empty", "", "set", "u", unicode, "set", "gone", "x",
                          "sync", "remove", "gone", "sync"});
    ASSERT_TRUE(first.ok()) << first.output();
    EXPECT_EQ(first.lines, (Lines{"open 9 1", "set 0", "set 0", "set 0", "set 0", "sync 0", "remove 0", "sync 0"}));
    EXPECT_TRUE(fs::exists(env.dataDir() + "/S" + ext()));
    auto second = env.run({"open", "S", "keys", "get", "a", "get", "empty", "get", "u", "get", "gone"});
    // The code separates an empty value from a missing key: "empty" gives 0 and "gone" gives 2,
    // although both lines end without a value.
    EXPECT_EQ(second.lines, (Lines{"open 0 1", "keys a,empty,u", "get 0 1", "get 0 ", "get 0 " + unicode, "get 2 "}))
        << second.output();
}

TEST_P(BothBackends, OpenSharesALiveInstanceAndReinitializesAfterRelease) {
    ProbeEnv env(backend());
    // The pair "b" exists only in the cache when the instance is released. If something kept that
    // instance alive, the last get would print "unsynced" instead of failing.
    auto run = env.run({"open", "S", "set", "a", "1", "sync", "set", "b", "unsynced", "open-again", "release", "open",
                        "S", "get", "a", "get", "b"});
    ASSERT_TRUE(run.ok()) << run.output();
    // open-again leaves the caller's result alone and shares the instance; after
    // the release a new instance reads the stored data, without the unsynced pair.
    EXPECT_EQ(run.lines,
              (Lines{"open 9 1", "set 0", "sync 0", "set 0", "open-again 255 same", "open 0 1", "get 0 1", "get 2 "}));
}

TEST_P(BothBackends, ConcurrentOpensShareOneInstanceInitializedOnce) {
    ProbeEnv env(backend());
    auto run = env.run({"callback", "race", "S", "16", "set", "k", "v", "sync"});
    // A single callback line means the storage was initialized once, however the competing opens
    // were scheduled. The set and sync show that the shared instance is usable afterwards.
    EXPECT_EQ(run.lines, (Lines{"callback S 0", "race 1 1", "set 0", "sync 0"})) << run.output();
}

TEST_P(BothBackends, CallbackIsToldOfMissingDataAndMayWriteInitialValues) {
    ProbeEnv env(backend());
    auto run = env.run({"open", "Plain"});
    // Without a callback the open itself reports the missing data, as 9. With one registered, the
    // callback receives that news and the open returns 0.
    EXPECT_EQ(run.lines, (Lines{"open 9 1"}));
    run = env.run({"callback", "open", "S"});
    EXPECT_EQ(run.lines, (Lines{"callback S 0", "open 0 1"}));
    run = env.run({"callback-init", "init", "42", "open", "T", "get", "init"});
    // The callback's own open and sync are listed before the result of the outer open, so the
    // callback runs to its end inside that open. It must be able to open the storage that is just
    // being initialized without waiting for the outer call.
    EXPECT_EQ(run.lines, (Lines{"callback T 0", "callback-open 255", "callback-sync 0", "open 0 1", "get 0 42"}))
        << run.output();
    run = env.run({"callback", "open", "T", "get", "init"});
    // There is no callback line this time, because the value synced from the earlier callback
    // counts as stored data.
    EXPECT_EQ(run.lines, (Lines{"open 0 1", "get 0 42"}));
}

TEST_P(BothBackends, ResetEmptiesOnlyAStorageThatIsNotOpen) {
    // The level is Debug instead of the default Warn because log texts are looked up below.
    ProbeEnv env(backend(), "", "Debug");
    const std::string file = env.dataDir() + "/S" + ext();
    auto run = env.run({"reset", "S", "size", "S"});
    EXPECT_EQ(run.lines, (Lines{"reset 1", "size 0"}));
    EXPECT_NE(run.output().find("Storage doesn't exist, path: " + file), std::string::npos) << run.output();
    EXPECT_NE(run.output().find("filePath: " + file + ", exists: false"), std::string::npos) << run.output();

    run = env.run({"open", "S", "set", "k", "v", "sync", "reset", "S", "get", "k", "size", "S"});
    ASSERT_EQ(run.lines.size(), 6u) << run.output();
    // The reset is refused while the storage is open, and the following get shows that the pair
    // was not touched.
    EXPECT_EQ(run.lines[3], "reset 10");
    EXPECT_EQ(run.lines[4], "get 0 v");
    // The reported size is that of the file on disk, taken here after the probe has ended; nothing
    // changed the storage after its sync.
    EXPECT_EQ(run.lines[5], "size " + std::to_string(fs::file_size(file)));

    run = env.run({"callback", "reset", "S", "open", "S", "keys"});
    // This line comes before the result of the reset, so the callback is already called during the
    // reset and not first by the open.
    EXPECT_EQ(run.lines[0], "callback S 0");
    EXPECT_EQ(run.lines[1], "reset 0");
    if (backend() == "json") {
        EXPECT_EQ(run.lines[2], "callback S 0");  // the file is gone: no stored data
        EXPECT_FALSE(fs::exists(file));           // nothing synced since
    } else {
        EXPECT_EQ(run.lines[2], "open 0 1");  // the file and its table stay, emptied
        EXPECT_EQ(sqlite3Out(file, "SELECT count(*) FROM KEYVALUESTORAGE;"), "0\n");
    }
    // Taken from the end because the JSON run prints one callback line more, which shifts the
    // index.
    EXPECT_EQ(run.lines.back(), "keys ");
}

TEST_P(BothBackends, NamesOfOneFileShareOneInstanceAndResetSeesItOpen) {
    // "x" and "./x" were two instances on one file whose syncs overwrote
    // each other, and a reset of one deleted the file under the other.
    ProbeEnv env(backend());
    auto run = env.run(
        {"open", "S", "set", "k", "v", "sync", "open-as", "./S", "open-as", "././S", "reset", "./S", "get", "k"});
    // Both other spellings must reach the instance opened as "S". The reset through "./S" gets 10,
    // the same answer as for a storage opened under the very name it is given.
    EXPECT_EQ(run.lines,
              (Lines{"open 9 1", "set 0", "sync 0", "open-as 255 same", "open-as 255 same", "reset 10", "get 0 v"}))
        << run.output();
    EXPECT_TRUE(fs::exists(env.dataDir() + "/S" + ext()));
}

TEST_P(BothBackends, ValuesThatAreNotUtf8) {
    // The JSON store can hold UTF-8 only: it refuses the pair at once instead
    // of failing every later sync; SQLite keeps the bytes as they are.
    ProbeEnv env(backend());
    // "caf\xe9" ends in a lead byte without its continuation bytes, and "\xc0\xaf" is an overlong
    // form, so neither is valid UTF-8. One is used as a value and the other as a key. "good" comes
    // last to show that a refused pair does not disturb later sets or the sync.
    auto run =
        env.run({"open", "S", "set", "bad", "caf\xe9", "set", "\xc0\xaf", "v", "set", "good", "1", "sync", "keys"});
    if (backend() == "json") {
        EXPECT_EQ(run.lines, (Lines{"open 9 1", "set 4", "set 4", "set 0", "sync 0", "keys good"})) << run.output();
    } else {
        EXPECT_EQ(run.lines, (Lines{"open 9 1", "set 0", "set 0", "set 0", "sync 0", "keys bad,good,\xc0\xaf"}))
            << run.output();
    }
}

TEST(SqliteStorageLog, DebugLinesNameKeysButNeverValues) {
    ProbeEnv env("sqlite", "", "Debug");
    // Both values contain "s3cr3t", so one search text covers the first value as well as its
    // replacement.
    auto run = env.run({"open", "S", "set", "token", "s3cr3t-value", "sync", "set", "token", "n3w-s3cr3t", "sync"});
    ASSERT_TRUE(run.ok()) << run.output();
    run = env.run({"open", "S", "get", "token"});
    EXPECT_EQ(run.lines, (Lines{"open 0 1", "get 0 n3w-s3cr3t"}));
    std::istringstream lines(run.output());
    int logLines = 0;
    for (std::string line; std::getline(lines, line);) {
        // Only log lines are searched, since the probe's own result line for the get does contain
        // the value.
        if (line.find("#PER log") == std::string::npos) continue;
        ++logLines;
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    }
    // If the log marker ever changed, the loop would skip every line and pass without checking
    // anything; this count prevents that.
    EXPECT_GT(logLines, 0) << run.output();
    EXPECT_NE(run.output().find("Found Key = token"), std::string::npos) << run.output();
}

TEST_P(BothBackends, ExpectedChecksumEmptiesAMismatchingStorage) {
    ProbeEnv env(backend());
    // The expected checksum lives in the process only, so each run has to set it again, and before
    // the open that should compare it.
    auto run = env.run({"checksum", "c1", "open", "S", "set", "k", "v", "sync"});
    EXPECT_EQ(run.lines, (Lines{"open 9 1", "set 0", "sync 0"}));
    run = env.run({"checksum", "c1", "open", "S", "get", "k"});
    EXPECT_EQ(run.lines, (Lines{"open 0 1", "get 0 v"}));
    // Differs: emptied, the new checksum written; the next storage is not compared.
    run = env.run({"checksum", "c2", "open", "S", "keys", "open", "Other", "set", "o", "1", "sync"});
    EXPECT_EQ(run.lines, (Lines{"open 9 1", "keys ", "open 9 1", "set 0", "sync 0"}));
    run = env.run({"open", "S", "keys"});
    // No checksum is expected in this run, so nothing is compared. The emptied storage still opens
    // with 0 and not 9, but has no key to list.
    EXPECT_EQ(run.lines, (Lines{"open 0 1", "keys "}));
    const std::string file = env.dataDir() + "/S" + ext();
    if (backend() == "json") {
        // The JSON file keeps the checksum as a field at its top level. In SQLite it is a row of
        // the table, and being the only row it also proves that "k" was deleted.
        EXPECT_EQ(nlohmann::json::parse(vy::testing::readFile(file))["__per_schema_checksum__"], "c2");
    } else {
        EXPECT_EQ(sqlite3Out(file, "SELECT KEY, VALUE FROM KEYVALUESTORAGE;"), "__per_schema_checksum__|c2\n");
    }
}

TEST_P(BothBackends, SyncIsAtomicUnderKill) {
    ProbeEnv env(backend());
    const std::string file = env.dataDir() + "/S" + ext();
    // Seeded differently on each run, so that repeated runs interrupt the sync at different
    // points.
    std::mt19937 rng(std::random_device{}());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int rounds = 0;
    // The time limit is checked only between rounds, so a slow machine does fewer of them but
    // always finishes the one it has begun.
    for (; rounds < 40 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        vy::testing::BackgroundProcess writer(env.argv({"open", "S", "syncloop", "20"}), env.options());
        // One finished sync is needed before the kill. Otherwise the storage might hold no
        // snapshot at all, and the check below could rightly get "open 9 1".
        ASSERT_TRUE(vy::testing::waitFor([&] { return writer.outSoFar().find("@ synced") != std::string::npos; },
                                         std::chrono::seconds(10), std::chrono::milliseconds(1)))
            << writer.errSoFar();
        // Kill at a random point of a later sync.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        // SIGKILL cannot be caught, so no destructor or other cleanup runs in the writer and the
        // files stay as the interrupted sync left them.
        writer.stop(SIGKILL);

        auto check = env.run({"open", "S", "keys", "get", "k0", "get", "k19"});
        ASSERT_TRUE(check.ok()) << check.output();
        ASSERT_EQ(check.lines.size(), 4u) << check.output();
        EXPECT_EQ(check.lines[0], "open 0 1") << "round " << rounds << ": " << check.output();
        // All pairs from one snapshot: the first and the last key hold one round's value.
        EXPECT_EQ(check.lines[2].substr(4), check.lines[3].substr(4)) << "round " << rounds;
        // The comparison above would also pass if both keys were missing, with two equal "get 2 "
        // lines; this one requires a value that was really found.
        EXPECT_EQ(check.lines[2].rfind("get 0 v", 0), 0u) << check.lines[2];
        if (backend() == "json") {
            EXPECT_NO_THROW(nlohmann::json::parse(vy::testing::readFile(file)));
            // The reopen removed any temporary file the kill left behind.
            for (const auto& e : fs::directory_iterator(env.dataDir()))
                EXPECT_EQ(e.path().extension(), ".json") << e.path();
        } else {
            // SQLite rolls back an interrupted transaction when the database is next opened and
            // read, which the check run has already done by now.
            EXPECT_EQ(sqlite3Out(file, "PRAGMA integrity_check;"), "ok\n");
        }
    }
    // Keeps the test from passing after too few kills when the time limit cuts the loop short.
    EXPECT_GE(rounds, 3);
}

// The generator names the cases after the back end, so a failing test reads ".../json" or
// ".../sqlite" instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Backend, BothBackends, ::testing::Values("json", "sqlite"),
                         [](const auto& info) { return info.param; });

TEST(JsonStorageFile, LoadFailuresAreReportedWithTheirTexts) {
    struct Case {
        std::string text;
        std::string code;
        std::string log;
    };
    // The four texts fail at successive stages: no JSON at all, JSON that is not an object, a
    // version that is not a number, and a version above the supported 1. The code is 5 in each
    // case, so only the log text tells them apart.
    const Case cases[] = {
        {"", "5", "JsonKeyValueStorageImpl::LoadFromFile: JSON parse failed"},
        {"[]", "5", "JsonKeyValueStorageImpl::LoadFromFile: invalid file structure"},
        {R"({"JsonPersistencySchemaVersion":true,"data":[]})", "5",
         "JsonKeyValueStorageImpl::LoadFromFile: invalid schema version type"},
        {R"({"JsonPersistencySchemaVersion":2,"data":[]})", "5",
         "JsonKeyValueStorageImpl::LoadFromFile: file schema version 2 is newer than supported version 1. File "
         "cannot be loaded."},
    };
    for (const auto& c : cases) {
        ProbeEnv env("json");
        // The file is planted before any probe has run, so the test has to create the data folder
        // itself.
        fs::create_directories(env.dataDir());
        vy::testing::writeFile(env.dataDir() + "/S.json", c.text);
        auto run = env.run({"open", "S", "set", "k", "v", "sync"});
        // Despite the error code the open yields a usable storage, and its sync writes a new
        // S.json in place of the unreadable one.
        EXPECT_EQ(run.lines, (Lines{"open " + c.code + " 1", "set 0", "sync 0"})) << c.text;
        EXPECT_NE(run.output().find(c.log), std::string::npos) << run.output();
        // The unloadable file is kept beside the new one.
        EXPECT_EQ(vy::testing::readFile(env.dataDir() + "/S.json.corrupt"), c.text);
        // With a callback registered the open reports success.
        vy::testing::writeFile(env.dataDir() + "/T.json", c.text);
        // A second name is used because S.json is loadable again after the sync above.
        run = env.run({"callback", "open", "T"});
        EXPECT_EQ(run.lines, (Lines{"callback T 0", "open 0 1"})) << c.text;
    }
}

TEST(JsonStorageFile, OrphanRemovalIsLogged) {
    ProbeEnv env("json");
    fs::create_directories(env.dataDir());
    // The name follows the pattern of a sync's temporary files: the storage file, a dot, a
    // distinguishing part and ".tmp". There is no S.json beside it, so the open has to answer 9
    // and must not take the leftover for stored data.
    vy::testing::writeFile(env.dataDir() + "/S.json.77_12.tmp", "{");
    auto run = env.run({"open", "S"});
    EXPECT_EQ(run.lines, (Lines{"open 9 1"}));
    EXPECT_NE(run.output().find("JsonKeyValueStorageImpl::Open: removed orphaned .tmp file(s). Previous session may "
                                "have terminated abruptly; reverting to last successfully persisted snapshot."),
              std::string::npos)
        << run.output();
    EXPECT_FALSE(fs::exists(env.dataDir() + "/S.json.77_12.tmp"));
}

// The order of the system calls of a sync: the temporary file is written and
// forced to the device before it replaces the storage file.
TEST(JsonStorageFile, SyncFlushesTheTemporaryFileBeforeRenamingItAndTheFolderAfter) {
    ProbeEnv env("json");
    const std::string trace = env.cwd() + "/trace";
    // -f also follows threads and child processes, and -o keeps the trace out of the probe's
    // output, which is searched below. All three rename calls are traced, as the C library may use
    // any of them.
    Lines argv{"strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,write,fsync,rename,renameat,renameat2"};
    fs::create_directories(env.dataDir());
    for (const auto& a : env.argv({"open", "S", "set", "k", "v", "sync"})) argv.push_back(a);
    auto r = vy::testing::runProcess(argv, env.options());
    // strace may be missing or not permitted to trace, as in some containers; the order cannot be
    // observed then, so the test is skipped instead of failing.
    if (!r.exited || r.exitCode != 0 || !fs::exists(trace)) GTEST_SKIP() << "strace not usable here: " << r.err;
    ASSERT_NE(r.out.find("@ sync 0"), std::string::npos) << r.out;

    const std::string file = env.dataDir() + "/S.json";
    std::string fd;
    // Then the folder is flushed: until it is, a power loss can undo the rename.
    std::string folderFd;
    // Each state waits for one particular call and ignores all others, so unrelated calls may come
    // between. A call that comes too early is passed over as well: if the rename preceded the
    // fsync, the search would stop at kRename and never reach kDone.
    enum { kOpen, kWrite, kFsync, kRename, kOpenFolder, kFsyncFolder, kDone } step = kOpen;
    std::istringstream in(vy::testing::readFile(trace));
    for (std::string line; std::getline(in, line);) {
        if (step == kOpen && line.find("openat(") != std::string::npos && line.find(file + ".") != std::string::npos &&
            line.find(".tmp\"") != std::string::npos && line.find("O_CREAT|O_TRUNC") != std::string::npos) {
            // strace ends a line with the call's result, so "= 7" gives the descriptor "7". The
            // later searches include the character after the number, so "write(7," does not match
            // a write to descriptor 70.
            fd = line.substr(line.rfind("= ") + 2);
            step = kWrite;
        } else if (step == kWrite && line.find("write(" + fd + ",") != std::string::npos) {
            step = kFsync;
        } else if (step == kFsync && line.find("fsync(" + fd + ")") != std::string::npos &&
                   line.find("= 0") != std::string::npos) {
            step = kRename;
        } else if (step == kRename && line.find("rename") != std::string::npos &&
                   line.find(".tmp\", ") != std::string::npos && line.find(file + "\")") != std::string::npos) {
            // The target is matched up to its closing quote and bracket, so only a rename onto
            // S.json itself counts.
            step = kOpenFolder;
        } else if (step == kOpenFolder && line.find("openat(") != std::string::npos &&
                   line.find("\"" + env.dataDir() + "\"") != std::string::npos &&
                   line.find("O_DIRECTORY") != std::string::npos) {
            // The folder has a descriptor of its own; the one taken from the temporary file must
            // not be mistaken for it in the last step.
            folderFd = line.substr(line.rfind("= ") + 2);
            step = kFsyncFolder;
        } else if (step == kFsyncFolder && line.find("fsync(" + folderFd + ")") != std::string::npos &&
                   line.find("= 0") != std::string::npos) {
            step = kDone;
        }
    }
    // The whole trace is printed on failure, since the number of the step reached does not show
    // which calls were made instead.
    EXPECT_EQ(step, kDone) << vy::testing::readFile(trace);
}
