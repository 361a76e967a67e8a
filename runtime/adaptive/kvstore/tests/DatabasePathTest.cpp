// Where the databases of instance specifiers land, and the specifiers refused.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include <ara/per/internal/database_path.h>
#include <ara/per/key_value_storage.h>

#include "KvTestSupport.h"
#include "vy/testing/TempDir.h"

using ara::core::InstanceSpecifier;
using ara::per::internal::getDataBasePath;

// One leading slash makes no difference, so two spellings can name the same file. The suffix is
// appended to the whole last segment, dots included: kvs.v2 becomes kvs.v2.db and not kvs.db. A
// single dot segment is kept as written.
TEST(DatabasePath, SpecifiersWithAndWithoutLeadingSlashAndNested) {
    vy::testing::ScopedEnv home("HOME", std::string("/home/u"));
    const struct {
        const char* specifier;
        const char* path;
    } cases[] = {
        {"App/Port/kvs", "/home/u/.local/ara/per/App/Port/kvs.db"},
        {"/App/Port/kvs", "/home/u/.local/ara/per/App/Port/kvs.db"},
        {"kvs", "/home/u/.local/ara/per/kvs.db"},
        {"/kvs", "/home/u/.local/ara/per/kvs.db"},
        {"A/B/C/D/E/kvs", "/home/u/.local/ara/per/A/B/C/D/E/kvs.db"},
        {"App/kvs.v2", "/home/u/.local/ara/per/App/kvs.v2.db"},
        {"App/./kvs", "/home/u/.local/ara/per/App/./kvs.db"},
    };
    for (const auto& c : cases) {
        // Adds the specifier to a failure message, which would otherwise not tell the loop's cases
        // apart.
        SCOPED_TRACE(c.specifier);
        EXPECT_EQ(getDataBasePath(InstanceSpecifier(c.specifier)), c.path);
    }
}

// A specifier needs a name and must not contain a parent segment, even where the result would stay
// inside the folder: App/../kvs is refused although it resolves to kvs.
TEST(DatabasePath, SpecifiersWithoutPathOrLeavingTheFolderAreRefused) {
    vy::testing::ScopedEnv home("HOME", std::string("/home/u"));
    for (const char* specifier : {"", "/", "..", "../kvs", "/../kvs", "App/../../kvs", "App/..", "App/../kvs"}) {
        SCOPED_TRACE(specifier);
        EXPECT_THROW(getDataBasePath(InstanceSpecifier(specifier)), std::runtime_error);
        // The constructor lets the path error through, while the registry behind the next call
        // catches it and returns an empty pointer. The size 64 does not matter, as the path fails
        // before any allocation.
        EXPECT_THROW(ara::per::PerStorage{InstanceSpecifier(specifier)}, std::runtime_error);
        EXPECT_EQ(ara::per::_OpenKeyValueStorage(InstanceSpecifier(specifier), 64).first, nullptr);
    }
}

TEST(DatabasePath, WithoutHomeNoStorageCanBeMade) {
    vy::testing::ScopedEnv home("HOME", std::nullopt);
    EXPECT_THROW(getDataBasePath(InstanceSpecifier("App/kvs")), std::runtime_error);
    EXPECT_THROW(ara::per::PerStorage{InstanceSpecifier("App/kvs")}, std::runtime_error);
    auto [block, isNew] = ara::per::_OpenKeyValueStorage(InstanceSpecifier("App/kvs"), 64);
    EXPECT_EQ(block, nullptr);
    // The flag must be false together with the null block, or a caller would construct a storage
    // in no memory.
    EXPECT_FALSE(isNew);
}

// The storage is constructed directly, without the registry, so the nested folders have to come
// from openDatabaseFile.
TEST(DatabasePath, InitializeCreatesTheFoldersAndTheTableByteForByte) {
    ara::per::test::StorageHome home;
    ara::per::PerStorage storage(InstanceSpecifier("App/Port/kvs"));
    ASSERT_TRUE(storage.Initialize().HasValue());
    const std::string db = home.home() + "/.local/ara/per/App/Port/kvs.db";
    ASSERT_TRUE(vy::testing::fileExists(db));
    // SQLite keeps the column text as it was written and leaves out IF NOT EXISTS, so even a
    // change of spacing in kCreateTable fails here.
    EXPECT_EQ(ara::per::test::sqlite3Out(db, ".schema"),
              "CREATE TABLE DEFAULTKEYVALUETABLE(KEY  TEXT    PRIMARY KEY  NOT NULL,VALUE      BLOB );\n");
}
