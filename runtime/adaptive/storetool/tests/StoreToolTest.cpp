// The store tool run as a program on manifests of the test, writing real
// databases below a HOME of the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <ara/manifestreader/manifest.h>
#include <ara/per/key_value_storage.h>
#include <fl/i18n/utf.h>
#include <sqldb/SqlDatabaseInterface.h>

#include "vy/testing/Process.h"
#include "vy/testing/Sqlite3Tool.h"
#include "vy/testing/TempDir.h"

using ara::core::InstanceSpecifier;
namespace fs = std::filesystem;

namespace {

// Word for word what run() prints on a wrong argument count, newline included.
const char* const kUsage = "Persistency manifest json path not provided, Usage: ./adaptive_store_tool / /home/user/per.json\n";

// Gives each test a fresh HOME and a folder for manifests. HOME is set for the test process as
// well, so a storage opened directly in a test and one opened by the tool reach the same database.
class StoreTool : public ::testing::Test {
protected:
    vy::testing::TempDir home{"toolhome"};
    vy::testing::TempDir work{"toolwork"};
    // Has to be declared after home, since members are initialised in this order and it uses that
    // path.
    vy::testing::ScopedEnv homeEnv{"HOME", home.path()};

    // An empty homeValue, the default, stands for the test's own home, while nullopt passes no
    // value for HOME. Any other string would be used as it is.
    vy::testing::ProcessResult tool(const std::vector<std::string>& args,
                                    const std::optional<std::string>& homeValue = std::string()) const {
        std::vector<std::string> argv = {STORE_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        vy::testing::ProcessOptions options;
        options.env["HOME"] = homeValue && homeValue->empty() ? std::optional<std::string>(home.path()) : homeValue;
        return vy::testing::runProcess(argv, options);
    }
    // The file name is fixed, so a second call within a test replaces the first manifest.
    std::string manifest(const std::string& entries) const {
        const std::string path = work / "per.json";
        vy::testing::writeFile(path, "{\"PersistencyKeyValuePairs\": [" + entries + "]}");
        return path;
    }
    // For "App/kvs" this is .local/ara/per/App/kvs.db below the home. A leading slash has to be
    // removed by the caller.
    std::string db(const std::string& specifier) const { return home.path() + "/.local/ara/per/" + specifier + ".db"; }
    // KEY|VALUE as text, in key order.
    static std::string rows(const std::string& db) {
        // typeof tells a stored blob from NULL, which would both look empty as text. A row reads
        // like "speed|blob|LAEl".
        return vy::testing::sqlite3Out(
            db, "SELECT KEY, typeof(VALUE), CAST(VALUE AS TEXT) FROM DEFAULTKEYVALUETABLE ORDER BY KEY;");
    }
    // What the manifest reader makes of the file, as the tool must store it.
    static std::map<std::string, std::map<std::string, std::string>> expected(const std::string& path) {
        // The maps sort the keys as the query in rows() does, and a key listed twice keeps its
        // later value, as in the database.
        std::map<std::string, std::map<std::string, std::string>> byStorage;
        auto opened = ara::manifestreader::OpenManifest(path);
        EXPECT_TRUE(opened.HasValue());
        const auto values = opened.Value()->getValue<ara::manifestreader::PersistencyInstallKeyValues>("").Value();
        for (const auto& [specifier, pairs] : values.keyValuePairs)
            for (const auto& [key, value] : pairs) byStorage[specifier][key] = value;
        return byStorage;
    }
};

// valueMembers goes in as raw JSON, so a test can also write arrays and structs or leave members
// out.
std::string entry(const std::string& specifier, const std::string& key, const std::string& valueMembers) {
    return "{\"InstanceSpecifier\": \"" + specifier + "\", \"Key\": \"" + key + "\", " + valueMembers + "}";
}

// The value is not quoted here; a JSON string has to bring its own quotes.
std::string scalar(const std::string& type, const std::string& value) {
    return "\"ValueType\": \"" + type + "\", \"Value\": " + value;
}

}  // namespace

// The 100000 open brackets would exhaust the stack of a parser that recurses without a limit. That
// would end the tool by a signal, which is why r.exited is checked apart from the exit code.
TEST_F(StoreTool, UsageAndManifestErrors) {
    vy::testing::writeFile(work / "bad.json", "{\"PersistencyKeyValuePairs\": [");
    vy::testing::writeFile(work / "deep.json", "{\"PersistencyKeyValuePairs\": " + std::string(100000, '['));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{"a.json", "b.json"}, kUsage},
        {{work / "missing.json"}, "2\n"},
        {{work / "bad.json"}, "2\n"},
        {{work / "deep.json"}, "2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto r = tool(c.args);
        EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.err, c.err);
    }
    // All these cases fail before the first storage is touched, so not even the folder exists.
    EXPECT_FALSE(fs::exists(home / ".local"));
}

// These manifests open without an error but yield no pairs, so run() has nothing to loop over and
// returns 0. In the last one 256 does not fit a uint8_t.
TEST_F(StoreTool, AManifestWithoutUsablePairsWritesNothing) {
    const std::string manifests[] = {
        "{}",
        "{\"PersistencyKeyValuePairs\": []}",
        // One entry without a key spoils the whole manifest.
        "{\"PersistencyKeyValuePairs\": [" + entry("App/kvs", "a", scalar("uint8_t", "1")) +
            ", {\"InstanceSpecifier\": \"App/kvs\", " + scalar("uint8_t", "2") + "}]}",
        "{\"PersistencyKeyValuePairs\": [" + entry("App/kvs", "a", scalar("uint8_t", "256")) + "]}",
    };
    for (const auto& text : manifests) {
        SCOPED_TRACE(text);
        vy::testing::writeFile(work / "per.json", text);
        const auto r = tool({work / "per.json"});
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(fs::exists(home / ".local"));
}

// Compares each database with what the manifest reader returns for the same file. That shows the
// tool stores values unchanged; the literals at the end fix the encoding itself.
TEST_F(StoreTool, EveryValueTypeOfSeveralStoragesIsStoredAsTheReaderEncodesIt) {
    const std::string structValue =
        "\"ValueType\": \"struct\", \"Value\": [{" + scalar("bool", "true") + "}, {" + scalar("uint8_t", "7") +
        "}, {\"ValueType\": \"array\", \"ValueBaseType\": \"int16_t\", \"Value\": [1, 2]}]";
    std::vector<std::string> entries = {
        entry("B/kvs", "bool", scalar("bool", "true")),
        entry("B/kvs", "int8", scalar("int8_t", "-1")),
        entry("B/kvs", "uint8", scalar("uint8_t", "7")),
        entry("B/kvs", "int16", scalar("int16_t", "-2")),
        entry("B/kvs", "uint16", scalar("uint16_t", "300")),
        entry("B/kvs", "int32", scalar("int32_t", "1")),
        entry("B/kvs", "uint32", scalar("uint32_t", "4294967295")),
        entry("B/kvs", "int64", scalar("int64_t", "-1")),
        entry("B/kvs", "uint64", scalar("uint64_t", "1")),
        entry("B/kvs", "float", scalar("float", "1.5")),
        entry("B/kvs", "double", scalar("double", "1.5")),
        entry("/A/nested/kvs", "struct", structValue),
        entry("/A/nested/kvs", "numbers", "\"ValueType\": \"array\", \"ValueBaseType\": \"uint32_t\", \"Value\": [1, 2, 3]"),
        entry("/A/nested/kvs", "flags", "\"ValueType\": \"array\", \"ValueBaseType\": \"bool\", \"Value\": [true, false, true]"),
        entry("/A/nested/kvs", "structs",
              "\"ValueType\": \"array\", \"ValueBaseType\": \"struct\", \"Value\": [{\"Value\": [{" +
                  scalar("uint8_t", "1") + "}]}, {\"Value\": [{" + scalar("uint8_t", "2") + "}]}]"),
        entry("/A/nested/kvs", "text", scalar("string", "\"ignored\"")),
        entry("B/kvs", "uint16", scalar("uint16_t", "1")),  // listed twice: the later value
    };
    std::string joined;
    for (const auto& e : entries) joined += (joined.empty() ? "" : ", ") + e;
    const std::string path = manifest(joined);

    const auto r = tool({path});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.exitCode << " " << r.err;
    const auto byStorage = expected(path);
    // The 17 entries name only two specifiers, so exactly two databases are expected.
    ASSERT_EQ(byStorage.size(), 2u);
    for (const auto& [specifier, values] : byStorage) {
        SCOPED_TRACE(specifier);
        std::string want;
        // Builds the text rows() prints. An empty value is expected as NULL, so its row ends in
        // "|null|" with nothing after it.
        for (const auto& [key, value] : values)
            want += key + "|" + (value.empty() ? "null" : "blob") + "|" + value + "\n";
        // "/A/nested/kvs" is stored under A/nested/kvs.db: the leading slash is not part of the
        // path.
        EXPECT_EQ(rows(db(specifier.front() == '/' ? specifier.substr(1) : specifier)), want);
    }
    // The later of the two "uint16" entries holds 1 and must have replaced the 300 before it.
    EXPECT_EQ(byStorage.at("B/kvs").at("uint16"), "AQAl");
    EXPECT_EQ(byStorage.at("/A/nested/kvs").at("flags"), "101");
    EXPECT_EQ(byStorage.at("/A/nested/kvs").at("struct"), "AQlBwlAQACAAl");
}

TEST_F(StoreTool, KeysTheManifestDoesNotListKeepTheirStoredValues) {
    {
        // Lives in a block of its own, so this storage is destroyed before the tool opens the same
        // database.
        ara::per::PerStorage storage{InstanceSpecifier("App/kvs")};
        ASSERT_TRUE(storage.Initialize().HasValue());
        ASSERT_TRUE(storage.SetValue("own", "mine"));
        ASSERT_TRUE(storage.SetValue("speed", "old"));
        ASSERT_TRUE(storage.SyncToStorage().HasValue());
    }
    const auto r = tool({manifest(entry("App/kvs", "speed", scalar("uint16_t", "300")))});
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // "speed" is overwritten with the manifest's value, while "own", which the manifest does not
    // name, stays.
    EXPECT_EQ(rows(db("App/kvs")), "own|blob|mine\nspeed|blob|LAEl\n");
}

// The manifest lists C, B, A, but the storages are written as A, B, C. B's file is no database, so
// A is complete by then and C is never begun.
TEST_F(StoreTool, StoragesAreWrittenInAscendingOrderUntilOneFails) {
    // The folder must exist before the broken file can be placed in it.
    fs::create_directories(fs::path(db("B/kvs")).parent_path());
    vy::testing::writeFile(db("B/kvs"), "not a database, but a text file of some length\n");
    const auto r = tool({manifest(entry("C/kvs", "c", scalar("uint8_t", "3")) + ", " +
                                  entry("B/kvs", "b", scalar("uint8_t", "2")) + ", " +
                                  entry("A/kvs", "a", scalar("uint8_t", "1")))});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 255);
    // Takes the last line of the output. In "x\n4\n", searching back from index 2 finds the
    // newline at 1, which leaves "4\n". Without an earlier newline npos + 1 wraps to 0 and the
    // whole text is kept.
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), "4\n");
    EXPECT_EQ(rows(db("A/kvs")), "a|blob|AQl\n");
    // The tool must report the unusable file, not replace or repair it.
    EXPECT_EQ(vy::testing::readFile(db("B/kvs")), "not a database, but a text file of some length\n");
    EXPECT_FALSE(fs::exists(db("C/kvs")));
}

TEST_F(StoreTool, AFailedSyncIsReportedWithItsCode) {
    {
        // Makes the database while nothing holds its lock, and closes it again at the end of the
        // block.
        ara::per::PerStorage storage{InstanceSpecifier("App/kvs")};
        ASSERT_TRUE(storage.Initialize().HasValue());
    }
    // Another connection holds the write lock: the tool can read, not write.
    sqldb::SqlDatabaseInterface other;
    other.connect(fl::i18n::utf8_to_ustring(db("App/kvs")), false, 0);
    // An immediate transaction takes SQLite's write lock at once; a deferred one would take it
    // only at its first write.
    other.beginTransaction(sqldb::TRANSACTION_IMMEDIATE);
    const auto r = tool({manifest(entry("App/kvs", "speed", scalar("uint16_t", "300")))});
    // The lock has to last for the whole run of the tool and is given up only here; nothing was
    // written under it.
    other.rollbackTransaction();
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1), "4\n");
    EXPECT_EQ(rows(db("App/kvs")), "");
}

// Covers a missing HOME, specifiers that climb out of the database folder, and one that is only a
// slash. In each case the constructor's exception must become a message and a normal exit, since
// an uncaught one would end the tool by a signal.
TEST_F(StoreTool, AStorageThatCannotBeMadeEndsWithAMessageNotAnAbort) {
    const struct {
        std::string specifier;
        std::optional<std::string> home;
    } cases[] = {
        {"App/kvs", std::nullopt},
        {"../escape", std::string()},
        {"App/../../escape", std::string()},
        {"/", std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.specifier);
        const auto r = tool({manifest(entry(c.specifier, "k", scalar("uint8_t", "1")))}, c.home);
        EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find("cannot make the storage"), std::string::npos) << r.err;
    }
    // Where the climbing specifiers would lead: from .local/ara/per, both "../escape" and
    // "App/../../escape" resolve to .local/ara/escape.db.
    EXPECT_FALSE(fs::exists(home.path() + "/.local/ara/escape.db"));
    EXPECT_FALSE(fs::exists(home.path() + "/escape.db"));
}
