/*
 * Drives the JSON key-value store directly on real files and compares result codes, the pairs held
 * in memory and the bytes on disk. Initialize loads the file into memory, SetValue and RemoveKey
 * change only memory, and SyncToStorage writes a temporary file and renames it over the storage
 * file. A second instance on the same path therefore shows what really reached the disk. Expected
 * checksums are set through a static function and so are shared between instances, while the rest
 * of the state belongs to one store and one temporary folder. The closing tests use the general
 * JSON library as the reference for both writing and reading.
 */
#include "JsonKeyValueStorageImpl.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "vy/testing/TempDir.h"

namespace fs = std::filesystem;
using vy::soa::per::JsonKeyValueStorageImpl;
using vy::soa::per::PerErrc;
using vy::testing::fileExists;
using vy::testing::readFile;
using vy::testing::writeFile;

namespace {

// GoogleTest builds a new fixture object for each test, so every test gets its own folder and no
// file carries over from one to the next.
class JsonStore : public ::testing::Test {
protected:
    // Must stay declared before folder and path: members are initialized in declaration order, and
    // both are built from it.
    vy::testing::TempDir dir{"jsonstore"};
    // Two levels deep and not created here, so an open on a fresh fixture has to make the missing
    // parents as well.
    std::string folder = dir / "a/b";
    std::string path = folder + "/store.json";

    // Keeps the order GetAllKeys delivers, so comparing with a literal vector also checks that
    // keys come out sorted.
    std::vector<std::string> keys(JsonKeyValueStorageImpl& s) {
        std::vector<std::string> k;
        s.GetAllKeys(k);
        return k;
    }
    // Has to match the name the store builds for its temporary file, with process 12 and thread 34
    // giving "store.json.12_34.tmp". The thread id is part of it, so call this on the thread that
    // runs SyncToStorage.
    std::string tmpNameOfThisThread() const {
        return path + "." + std::to_string(::getpid()) + "_" +
               std::to_string(static_cast<unsigned long long>(::pthread_self())) + ".tmp";
    }
    // Seeds the storage file before a store is opened, when the folder may not exist yet.
    void writeStored(const std::string& text) {
        fs::create_directories(folder);
        writeFile(path, text);
    }
};

}  // namespace

// kNoStoredData is the normal result of opening a path without a file, and the store is usable
// after it. The open creates the folder but no file; that appears only with the first sync.
TEST_F(JsonStore, NewStorageWritesNothingUntilSyncThenTheExactLayout) {
    JsonKeyValueStorageImpl s(path);
    EXPECT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    ASSERT_EQ(s.SetValue("zeta", "last"), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("Alpha", "\xC3\xA9t\xC3\xA9 \"q\"\n"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    // "zeta" was set first, yet "Alpha" is written first because pairs are in byte order and
    // capitals sort before small letters. Valid UTF-8 goes out unescaped, quotes and line ends are
    // escaped, and no line end follows the last brace.
    EXPECT_EQ(readFile(path),
              "{\n"
              "  \"JsonPersistencySchemaVersion\": 1,\n"
              "  \"data\": [\n"
              "    {\n"
              "      \"key\": \"Alpha\",\n"
              "      \"value\": \"\xC3\xA9t\xC3\xA9 \\\"q\\\"\\n\"\n"
              "    },\n"
              "    {\n"
              "      \"key\": \"zeta\",\n"
              "      \"value\": \"last\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // The member for the checksum was absent from the layout above because it was still empty; it
    // is written once a value is set.
    s.SetStoredChecksum("c1");
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    const auto root = nlohmann::json::parse(readFile(path));
    EXPECT_EQ(root["__per_schema_checksum__"], "c1");
    // Member order is byte order: version, checksum, data.
    const std::string text = readFile(path);
    // The names sort by their first bytes: 'J' is 0x4A, '_' is 0x5F and 'd' is 0x64.
    EXPECT_LT(text.find("JsonPersistencySchemaVersion"), text.find("__per_schema_checksum__"));
    EXPECT_LT(text.find("__per_schema_checksum__"), text.find("\"data\""));
    // Only the storage file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Separates damage that refuses the whole file from damage that costs one pair. A wrong root,
// version or data member gives kDataCorrupted and no keys, while an unusable element inside the
// array is skipped and the load still succeeds.
TEST_F(JsonStore, LoadsValidFilesAndRefusesBrokenOnes) {
    struct Case {
        const char* what;
        std::string text;
        PerErrc code;
        std::vector<std::string> keys;
    };
    // The version must be an integer no greater than 1: 0 and -3 load, 2 is refused, and 1.0 is
    // refused for its type although it equals 1. In the second row, "a" has a number as value, 7
    // is no object and "c" has no value, which leaves only "b".
    const Case cases[] = {
        {"plain", R"({"JsonPersistencySchemaVersion":1,"data":[{"key":"a","value":"1"}]})", PerErrc::kOk, {"a"}},
        {"non-string value skipped",
         R"({"JsonPersistencySchemaVersion":1,"data":[{"key":"a","value":5},{"key":"b","value":"2"},7,{"key":"c"}]})",
         PerErrc::kOk,
         {"b"}},
        {"version 0", R"({"JsonPersistencySchemaVersion":0,"data":[{"key":"a","value":"1"}]})", PerErrc::kOk, {"a"}},
        {"negative version", R"({"JsonPersistencySchemaVersion":-3,"data":[]})", PerErrc::kOk, {}},
        {"extra members ignored",
         R"({"x":1,"JsonPersistencySchemaVersion":1,"data":[{"key":"a","value":"","y":0}]})",
         PerErrc::kOk,
         {"a"}},
        {"newer version", R"({"JsonPersistencySchemaVersion":2,"data":[]})", PerErrc::kDataCorrupted, {}},
        {"version as text", R"({"JsonPersistencySchemaVersion":"1","data":[]})", PerErrc::kDataCorrupted, {}},
        {"version with fraction", R"({"JsonPersistencySchemaVersion":1.0,"data":[]})", PerErrc::kDataCorrupted, {}},
        {"data not an array", R"({"JsonPersistencySchemaVersion":1,"data":{}})", PerErrc::kDataCorrupted, {}},
        {"no version", R"({"data":[]})", PerErrc::kDataCorrupted, {}},
        {"root is an array", "[]", PerErrc::kDataCorrupted, {}},
        {"empty file", "", PerErrc::kDataCorrupted, {}},
        {"comment", "// c\n{\"JsonPersistencySchemaVersion\":1,\"data\":[]}", PerErrc::kDataCorrupted, {}},
        {"cut short", R"({"JsonPersistencySchemaVersion":1,"data":[{"key":"a")", PerErrc::kDataCorrupted, {}},
    };
    for (const auto& c : cases) {
        writeStored(c.text);
        // A new instance for each row, so pairs loaded by an earlier row cannot hide a failed
        // load.
        JsonKeyValueStorageImpl s(path);
        EXPECT_EQ(s.Initialize(false), c.code) << c.what;
        EXPECT_EQ(keys(s), c.keys) << c.what;
    }
}

TEST_F(JsonStore, LaterDuplicateKeyWinsAndChecksumIsRead) {
    writeStored(R"({"JsonPersistencySchemaVersion":1,"__per_schema_checksum__":"sum",)"
                R"("data":[{"key":"a","value":"1"},{"key":"a","value":"2"}]})");
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kOk);
    std::string v;
    EXPECT_EQ(s.GetValue("a", v), PerErrc::kOk);
    EXPECT_EQ(v, "2");
    EXPECT_EQ(s.GetStoredChecksum(), "sum");

    // A checksum that is not a string does not make the file corrupt; it reads as empty. Setting
    // "old" before the open shows that loading overwrites the checksum in memory instead of
    // leaving it when the file has no usable one.
    writeStored(R"({"JsonPersistencySchemaVersion":1,"__per_schema_checksum__":3,"data":[]})");
    JsonKeyValueStorageImpl t(path);
    t.SetStoredChecksum("old");
    ASSERT_EQ(t.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(t.GetStoredChecksum(), "");
}

// The reserved name is filtered only in GetAllKeys. SetValue accepts it and KeyExists finds it
// like any other key.
TEST_F(JsonStore, ChecksumKeyIsNeverListed) {
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("__per_schema_checksum__", "x"), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
    EXPECT_EQ(keys(s), std::vector<std::string>{"k"});
    EXPECT_TRUE(s.KeyExists("__per_schema_checksum__"));
}

// Temporary files can outlive a sync that failed at the rename, so opening a store clears them.
// The match has to be narrow because other storages share the folder.
TEST_F(JsonStore, OpenRemovesOnlyItsOwnTemporaryFiles) {
    fs::create_directories(folder);
    const std::vector<std::string> removed = {"store.json.123_456.tmp", "store.json.abcdef_0.tmp", "store.json._.tmp",
                                              "store.json.0.tmp"};
    // The prefix "store.json." has 11 characters and the suffix ".tmp" has 4, so a name needs at
    // least 16 to have a middle part. "store.json.tmp" has 14 and still matches both ends, since
    // they share a dot; a prefix and suffix test without a length check would delete it.
    const std::vector<std::string> kept = {
        "store.json..tmp",         // empty middle part
        "store.json.12G_3.tmp",    // character outside the pattern
        "store.json.ABC.tmp",      // upper case
        "store.json.123.TMP",      // suffix in another case
        "store.json.1-2.tmp",      // dash
        "other.json.123_456.tmp",  // another storage
        "store.json.tmp",          // too short to have a middle part
        "store.json.corrupt",      // a kept unreadable file
    };
    for (const auto& n : removed) writeFile(folder + "/" + n, "x");
    for (const auto& n : kept) writeFile(folder + "/" + n, "x");
    JsonKeyValueStorageImpl s(path);
    EXPECT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    for (const auto& n : removed) EXPECT_FALSE(fileExists(folder + "/" + n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fileExists(folder + "/" + n)) << n;
}

TEST_F(JsonStore, OpenFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(dir / "a");
    // A regular file at the folder's place makes creating the folder fail whatever rights the test
    // runs with.
    writeFile(dir / "a/b", "a file where the folder should be");
    JsonKeyValueStorageImpl s(path);
    EXPECT_EQ(s.Initialize(false), PerErrc::kStorageFailure);
    // The failed open leaves the store closed, so the write is refused instead of being kept in
    // memory with nowhere to go.
    EXPECT_EQ(s.SetValue("k", "v"), PerErrc::kStorageFailure);
}

// Reads are answered from memory, which is empty before the first open and keeps its pairs after
// Close. Writes check for an open store first, so RemoveKey on a missing key gives kStorageFailure
// while closed and kKeyNotFound once open.
TEST_F(JsonStore, WritesNeedAnOpenStoreReadsDoNot) {
    JsonKeyValueStorageImpl s(path);
    std::string v;
    EXPECT_EQ(s.GetValue("k", v), PerErrc::kKeyNotFound);
    EXPECT_FALSE(s.KeyExists("k"));
    EXPECT_EQ(s.SetValue("k", "v"), PerErrc::kStorageFailure);
    EXPECT_EQ(s.RemoveKey("k"), PerErrc::kStorageFailure);
    EXPECT_EQ(s.RemoveAllKeys(), PerErrc::kStorageFailure);
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    EXPECT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
    EXPECT_EQ(s.RemoveKey("missing"), PerErrc::kKeyNotFound);
    s.Close();
    EXPECT_EQ(s.SetValue("k", "w"), PerErrc::kStorageFailure);
    EXPECT_EQ(s.GetValue("k", v), PerErrc::kOk);
    EXPECT_EQ(v, "v");
}

// Discarding means reading the file again, and the pairs in memory are replaced only after that
// read succeeds.
TEST_F(JsonStore, DiscardRestoresTheFileOrKeepsPairsWhenItCannot) {
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("unsynced", "1"), PerErrc::kOk);
    // No file yet: the failure keeps what is in memory.
    EXPECT_EQ(s.DiscardPendingChanges(), PerErrc::kStorageFailure);
    EXPECT_TRUE(s.KeyExists("unsynced"));
    ASSERT_EQ(s.SetValue("a", "1"), PerErrc::kOk);
    // Writes "unsynced" too, because the failed discard above kept it in memory.
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("b", "2"), PerErrc::kOk);
    ASSERT_EQ(s.RemoveKey("a"), PerErrc::kOk);
    EXPECT_EQ(s.DiscardPendingChanges(), PerErrc::kOk);
    // Both kinds of pending change are undone: the added "b" is gone and the removed "a" is back.
    EXPECT_EQ(keys(s), (std::vector<std::string>{"a", "unsynced"}));
    ASSERT_EQ(s.SetValue("c", "3"), PerErrc::kOk);
    writeFile(path, "garbage");
    EXPECT_EQ(s.DiscardPendingChanges(), PerErrc::kDataCorrupted);
    // "c" was never synced but survives, since an unreadable file gives nothing to replace the
    // pairs with.
    EXPECT_EQ(keys(s), (std::vector<std::string>{"a", "c", "unsynced"}));
}

TEST_F(JsonStore, InitializeAgainReloadsTheFile) {
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("a", "1"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    ASSERT_EQ(s.SetValue("b", "2"), PerErrc::kOk);
    // The result is kOk this time because the sync created the file. The unsynced "b" is dropped,
    // so a second Initialize acts as a reload and not as a no-op.
    EXPECT_EQ(s.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(keys(s), std::vector<std::string>{"a"});
}

TEST_F(JsonStore, InvalidUtf8IsRefusedAtSetAndLaterSyncsStillWrite) {
    // Accepted at SetValue, such a value made every later sync fail until the
    // key was removed, so no other change was ever written.
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("k", "good"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    // Four ways to be invalid: 0xFF occurs nowhere in UTF-8, ED A0 80 encodes the surrogate
    // U+D800, F4 90 80 80 encodes U+110000, just above the limit of U+10FFFF, and E2 82 is a
    // three-byte sequence cut short.
    for (const std::string bad : {"bad \xFF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
        EXPECT_EQ(s.SetValue("k", bad), PerErrc::kStorageFailure);
        // Keys go into the same file as values, so they have to pass the same check.
        EXPECT_EQ(s.SetValue(bad, "v"), PerErrc::kStorageFailure);
    }
    std::string v;
    EXPECT_EQ(s.GetValue("k", v), PerErrc::kOk);
    EXPECT_EQ(v, "good");
    // The complete form of the truncated sequence above, E2 82 AC, is U+20AC and is accepted.
    ASSERT_EQ(s.SetValue("other", "\xE2\x82\xAC"), PerErrc::kOk);
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kOk);
    std::vector<std::string> keys;
    s.GetAllKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "other"}));
}

// Fails the sync at two points, opening the temporary file and renaming it. The storage file is
// only ever replaced by the rename, so a failure before that leaves the old bytes in place.
TEST_F(JsonStore, FailedTemporaryOrRenameKeepsTheOldFile) {
    JsonKeyValueStorageImpl s(path);
    ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
    ASSERT_EQ(s.SetValue("k", "old"), PerErrc::kOk);
    ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    const std::string before = readFile(path);

    // The temporary name is taken by a folder: it cannot be opened.
    fs::create_directories(tmpNameOfThisThread());
    ASSERT_EQ(s.SetValue("k", "new"), PerErrc::kOk);
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
    EXPECT_EQ(readFile(path), before);
    fs::remove(tmpNameOfThisThread());

    // The storage file is replaced by a non-empty folder: the rename fails and
    // the written temporary file stays for the next open to remove.
    fs::remove(path);
    fs::create_directories(path + "/inside");
    // No SetValue is needed before this attempt: the failed sync left "new" in memory, and the
    // temporary file checked below holds it.
    EXPECT_EQ(s.SyncToStorage(), PerErrc::kStorageFailure);
    EXPECT_TRUE(fileExists(tmpNameOfThisThread()));
    EXPECT_TRUE(nlohmann::json::parse(readFile(tmpNameOfThisThread()))["data"][0]["value"] == "new");
    // Frees the storage path, so that the next open finds no file and reports kNoStoredData while
    // it clears the leftover.
    fs::remove_all(path);
    JsonKeyValueStorageImpl again(path);
    EXPECT_EQ(again.Initialize(false), PerErrc::kNoStoredData);
    EXPECT_FALSE(fileExists(tmpNameOfThisThread()));
}

// A load that fails still leaves the store open and writable, so the next sync would destroy data
// that a newer version or a person could still read. That sync therefore first moves or copies the
// old text to a ".corrupt" name.
TEST_F(JsonStore, UnloadableFileIsKeptAsideBeforeASyncReplacesIt) {
    const std::string unreadable[] = {
        "{ not json",
        R"({"JsonPersistencySchemaVersion":7,"data":[{"key":"future","value":"x"}]})",
    };
    int round = 0;
    for (const auto& text : unreadable) {
        writeStored(text);
        JsonKeyValueStorageImpl s(path);
        EXPECT_EQ(s.Initialize(false), PerErrc::kDataCorrupted);
        ASSERT_EQ(s.SetValue("fresh", std::to_string(round)), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
        // The first kept file has no number and later ones take the next: round 0 expects
        // "store.json.corrupt", round 1 "store.json.corrupt.1".
        const std::string aside = path + ".corrupt" + (round ? "." + std::to_string(round) : "");
        EXPECT_EQ(readFile(aside), text);
        EXPECT_EQ(nlohmann::json::parse(readFile(path))["data"][0]["value"], std::to_string(round));
        // Only the first sync after the failed load keeps a copy.
        ASSERT_EQ(s.SetValue("fresh", "again"), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
        // Looks for the name a second copy would take, which is ".corrupt.1" in round 0 and
        // ".corrupt.2" in round 1.
        EXPECT_FALSE(fileExists(path + ".corrupt." + std::to_string(round + 1)));
        ++round;
    }
    // The second round must not have overwritten the file kept by the first.
    EXPECT_EQ(readFile(path + ".corrupt"), unreadable[0]);

    // A file that loads is replaced without a copy.
    JsonKeyValueStorageImpl ok(path);
    ASSERT_EQ(ok.Initialize(false), PerErrc::kOk);
    ASSERT_EQ(ok.SetValue("x", "y"), PerErrc::kOk);
    ASSERT_EQ(ok.SyncToStorage(), PerErrc::kOk);
    EXPECT_FALSE(fileExists(path + ".corrupt.2"));
}

TEST_F(JsonStore, ExpectedChecksumClearsAMismatchingStoreOnce) {
    {
        JsonKeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        ASSERT_EQ(s.SetValue("k", "v"), PerErrc::kOk);
        s.SetStoredChecksum("v1");
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    }
    struct Case {
        std::string expected;
        PerErrc code;
        std::vector<std::string> keys;
        std::string stored;
    };
    // The rows build on each other and must stay in this order: the second empties the file and
    // stores "v2", which is what the third then finds.
    const Case cases[] = {
        {"v1", PerErrc::kOk, {"k"}, "v1"},         // equal: data stays
        {"v2", PerErrc::kNoStoredData, {}, "v2"},  // differs: emptied, new checksum written
        {"", PerErrc::kOk, {}, "v2"},              // consumed: nothing compared
    };
    for (const auto& c : cases) {
        // An empty entry means that no expectation is set at all, which shows that the one from
        // the previous row no longer applies.
        if (!c.expected.empty()) vy::soa::per::StorageImpl::SetExpectedChecksum(c.expected);
        JsonKeyValueStorageImpl s(path);
        EXPECT_EQ(s.Initialize(false), c.code) << c.expected;
        EXPECT_EQ(keys(s), c.keys) << c.expected;
        // Nothing in this loop calls SyncToStorage, so finding "v2" in the file proves that
        // Initialize itself wrote the cleared store.
        EXPECT_EQ(nlohmann::json::parse(readFile(path))["__per_schema_checksum__"], c.stored) << c.expected;
    }
    // A new storage takes the expected checksum and writes it with its first sync.
    vy::soa::per::StorageImpl::SetExpectedChecksum("n1");
    // Uses a path of its own, since the earlier rows left a file at the fixture's path.
    JsonKeyValueStorageImpl fresh(dir / "fresh.json");
    EXPECT_EQ(fresh.Initialize(false), PerErrc::kNoStoredData);
    EXPECT_EQ(fresh.GetStoredChecksum(), "n1");
    EXPECT_FALSE(fileExists(dir / "fresh.json"));
}

TEST_F(JsonStore, FileTextIsTheJsonLibrarysPrettyPrint) {
    struct Case {
        std::map<std::string, std::string> pairs;
        std::string checksum;
    };
    // Covers an empty array, a missing and a present checksum, and text that needs escaping. The
    // control string gives its length of 6 because it contains a NUL, where a plain literal would
    // end after four characters.
    const Case cases[] = {
        {{}, ""},
        {{}, "sum"},
        {{{"k", "v"}}, ""},
        {{{"", ""}, {"ctl", std::string("\x01\t\x1f\x7f\0z", 6)}, {"q\"\\/", "\xF0\x9F\x98\x80 \xC3\xA9"}}, "c\"s"},
    };
    for (const auto& c : cases) {
        // Removes the previous case's file, without which the open would load its pairs and return
        // kOk.
        fs::remove_all(folder);
        JsonKeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        for (const auto& [k, v] : c.pairs) ASSERT_EQ(s.SetValue(k, v), PerErrc::kOk);
        s.SetStoredChecksum(c.checksum);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
        // The library's default object type sorts its members and the std::map yields its pairs
        // sorted, so the reference text has the same byte order as the store's. dump(2) indents by
        // two spaces.
        nlohmann::json root = {{"JsonPersistencySchemaVersion", 1}, {"data", nlohmann::json::array()}};
        for (const auto& [k, v] : c.pairs) root["data"].push_back({{"key", k}, {"value", v}});
        if (!c.checksum.empty()) root["__per_schema_checksum__"] = c.checksum;
        EXPECT_EQ(readFile(path), root.dump(2)) << c.checksum;
    }
}

namespace vy::soa::per {
namespace {

// What the general JSON reading of a store file gives: the data member's
// key/value strings, a later pair of one key replacing an earlier one.
std::map<std::string, std::string> oracle(const std::string& text) {
    std::map<std::string, std::string> pairs;
    const nlohmann::json document = nlohmann::json::parse(text);
    for (const auto& element : document.at("data")) {
        pairs[element["key"].get<std::string>()] = element["value"].get<std::string>();
    }
    return pairs;
}

// Returns a map so that the result can be compared with the reference whatever the order of keys
// in the file. The check inside is EXPECT_EQ because ASSERT_EQ cannot be used in a function that
// returns a value.
std::map<std::string, std::string> loaded(JsonKeyValueStorageImpl& s) {
    std::map<std::string, std::string> pairs;
    std::vector<std::string> keys;
    s.GetAllKeys(keys);
    for (const auto& key : keys) {
        std::string value;
        EXPECT_EQ(s.GetValue(key, value), PerErrc::kOk) << key;
        pairs[key] = value;
    }
    return pairs;
}

TEST_F(JsonStore, FilesCloseToTheStoresOwnLayoutLoadAsGeneralJson) {
    // The store reads its own layout without a document and leaves every
    // other text to the general parser: both must give the same pairs.
    const std::string head = "{\n  \"JsonPersistencySchemaVersion\": 1,\n  \"data\": [\n";
    const auto pair = [](const std::string& k, const std::string& v) {
        return "    {\n      \"key\": \"" + k + "\",\n      \"value\": \"" + v + "\"\n    }";
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // The first row is exactly what a sync writes; the others each depart from it in one respect,
    // such as order, a repeated key, a foreign escape or spacing. For the repeated key both
    // readings must give "a" the value "2".
    const Case cases[] = {
        {"own layout with every escape", head + pair("a", "q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \xE2\x82\xAC") +
                                             ",\n" + pair("b", "") + "\n  ]\n}"},
        {"keys out of order", head + pair("b", "2") + ",\n" + pair("a", "1") + "\n  ]\n}"},
        {"a key twice", head + pair("a", "1") + ",\n" + pair("a", "2") + "\n  ]\n}"},
        {"an escape the store never writes", head + pair("\\u0041", "\\u00e9\\/") + "\n  ]\n}"},
        {"a line end after the document", head + pair("a", "1") + "\n  ]\n}\n"},
        {"blanks of another width", "{ \"JsonPersistencySchemaVersion\": 1, \"data\": [ {\"key\": \"a\", \"value\": \"1\"} ] }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeStored(c.text);
        JsonKeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kOk);
        EXPECT_EQ(loaded(s), oracle(c.text));
    }
}

TEST_F(JsonStore, WhatASyncWritesLoadsBackByteForByte) {
    // Mixes the short escapes, control bytes without a short form, a four-byte character inside a
    // key and an empty value.
    std::map<std::string, std::string> pairs{{"plain", "text"}, {"escapes", "\"\\\b\f\n\r\t\x01\x1f\x7f"},
                                             {"utf8 \xF0\x9F\x98\x80", "\xE2\x82\xAC"}, {"empty", ""}};
    {
        JsonKeyValueStorageImpl s(path);
        ASSERT_EQ(s.Initialize(false), PerErrc::kNoStoredData);
        for (const auto& [k, v] : pairs) ASSERT_EQ(s.SetValue(k, v), PerErrc::kOk);
        ASSERT_EQ(s.SyncToStorage(), PerErrc::kOk);
    }
    // The same text the JSON library writes for that document.
    nlohmann::json document;
    document["JsonPersistencySchemaVersion"] = 1;
    document["data"] = nlohmann::json::array();
    for (const auto& [k, v] : pairs) document["data"].push_back({{"key", k}, {"value", v}});
    // Checking the text before loading it back matters: a writer and a reader with the same
    // mistake would still agree with each other in the round trip below.
    EXPECT_EQ(readFile(path), document.dump(2));
    JsonKeyValueStorageImpl again(path);
    ASSERT_EQ(again.Initialize(false), PerErrc::kOk);
    EXPECT_EQ(loaded(again), pairs);
}

}  // namespace
}  // namespace vy::soa::per
