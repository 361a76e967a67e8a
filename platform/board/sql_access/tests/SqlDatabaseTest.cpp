/*
 * Runs the SQLite wrapper against real files in temporary folders. Expected refusals are compared
 * by exception id, which idOf turns into a plain string, so one test can go through several
 * failing calls. Connection tests set up their own paths, while the SqlDb fixture starts each test
 * with a new, connected database holding one empty KV table. Written data is mostly checked by the
 * sqlite3 tool on the same file, which sees only what was committed. The busy timeout is 0 in
 * every create and connect, so lock conflicts show at once.
 */
#include "sqldb/SqlDatabaseInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fl/i18n/utf.h"
#include "vy/testing/Sqlite3Tool.h"
#include "vy/testing/TempDir.h"

using sqldb::SqlDatabaseException;
using sqldb::SqlDatabaseInterface;
using Statement = sqldb::SqlDatabaseInterface::PreparedStatement;

namespace {

fl::ustring u16(const std::string& s) { return fl::i18n::utf8_to_ustring(s); }

// Returns an empty string when nothing is thrown, so a call that unexpectedly succeeds shows up as
// a wrong id. Exceptions of other types pass through and fail the test.
std::string idOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const foundation::core::except::IMsgIDException& e) {
        return e.GetID();
    }
    return "";
}

// The database is read with the sqlite3 tool, independent of this library.
using vy::testing::sqlite3Out;

class SqlDb : public ::testing::Test {
protected:
    // The order matters: path is built from dir, and db, declared last, is destroyed first, so the
    // connection is released before dir goes.
    vy::testing::TempDir dir{"sqldb"};
    std::string path = dir / "t.db";
    SqlDatabaseInterface db;

    void SetUp() override {
        db.create(u16(path), false, 0);
        // A BLOB column stores a value in the type it was bound with, which the typeof checks rely
        // on. The primary key is what makes a duplicate insert fail.
        db.executeStatement("CREATE TABLE KV(KEY TEXT PRIMARY KEY NOT NULL, VALUE BLOB);", false);
    }
};

}  // namespace

TEST(SqlDbConnection, CreateRefusesExistingFileAndConnectOpensIt) {
    vy::testing::TempDir dir{"sqldb"};
    const std::string path = dir / "a.db";
    {
        SqlDatabaseInterface db;
        EXPECT_FALSE(db.isConnected());
        db.create(u16(path), false, 0);
        EXPECT_TRUE(db.isConnected());
        EXPECT_TRUE(vy::testing::fileExists(path));
        db.disconnect(false);
        EXPECT_FALSE(db.isConnected());
    }
    SqlDatabaseInterface db;
    // The refused create must leave the object unconnected, so that the same object can connect to
    // the file right after.
    EXPECT_EQ(idOf([&] { db.create(u16(path), false, 0); }), "sqldb:ssdb:AlreadyExists");
    EXPECT_FALSE(db.isConnected());
    db.connect(u16(path), false, 0);
    EXPECT_TRUE(db.isConnected());
}

TEST(SqlDbConnection, ConnectFailsWithoutCreatingAndOnMissingPaths) {
    vy::testing::TempDir dir{"sqldb"};
    struct Case {
        std::string path;
        bool create;
    };
    // The cases fail at different points: a missing file or parent folder in stat, a create under
    // a missing parent in the exclusive open, and a folder only in sqlite3_open_v2.
    const Case cases[] = {
        {dir / "missing.db", false},
        {dir / "no/such/folder/x.db", true},
        {dir / "no/such/folder/x.db", false},
        {dir.path(), false},  // a folder
    };
    for (const auto& c : cases) {
        SqlDatabaseInterface db;
        const auto id = idOf([&] {
            if (c.create)
                db.create(u16(c.path), false, 0);
            else
                db.connect(u16(c.path), false, 0);
        });
        EXPECT_EQ(id, "sqldb:ssdb:OpenFailed") << c.path;
        EXPECT_FALSE(db.isConnected());
    }
    // The failed connect must not have left an empty file behind.
    EXPECT_FALSE(vy::testing::fileExists(dir / "missing.db"));
}

// A foreign file connects like a database; its first statement fails, the
// way callers that catch statement failures (table creation, the first query)
// expect to learn of it. The file is left as it was.
TEST(SqlDbConnection, ForeignFileFailsOnItsFirstStatement) {
    vy::testing::TempDir dir{"sqldb"};
    const std::string text = "this is not a database file, but long enough to have a header";
    const std::string path = dir / "text.db";
    vy::testing::writeFile(path, text);
    SqlDatabaseInterface db;
    EXPECT_EQ(idOf([&] { db.create(u16(path), false, 0); }), "sqldb:ssdb:AlreadyExists");
    ASSERT_NO_THROW(db.connect(u16(path), false, 0));
    EXPECT_TRUE(db.isConnected());
    EXPECT_EQ(idOf([&] { db.executeStatement("SELECT name FROM sqlite_master;"); }), "sqldb:ssdb:StatementFailed");
    EXPECT_EQ(idOf([&] { db.executeStatement("CREATE TABLE IF NOT EXISTS T(A);", false); }),
              "sqldb:ssdb:StatementFailed");
    Statement st;
    // Compiling this query needs the schema, so the bad header is met here already, and prepare
    // reports it by staying unprepared rather than by throwing.
    st.prepare("SELECT 1 FROM sqlite_master;", db, false);
    EXPECT_FALSE(st.isPrepared());
    db.disconnect(false);
    EXPECT_EQ(vy::testing::readFile(path), text);
}

TEST(SqlDbConnection, NonAsciiPathReachesTheSameFile) {
    vy::testing::TempDir dir{"sqldb"};
    // The bytes C3 A9 are UTF-8 for an accented e. The wrapper gets the path as a ustring and
    // converts it back, while the tool gets these bytes directly, so it finds table T only if both
    // name the same file.
    const std::string path = dir / "\xC3\xA9t\xC3\xA9.db";
    SqlDatabaseInterface db;
    db.create(u16(path), false, 0);
    db.executeStatement("CREATE TABLE T(A);", false);
    EXPECT_EQ(sqlite3Out(path, "SELECT name FROM sqlite_master;"), "T\n");
}

// Without a connection, running SQL and beginning a transaction throw, whereas rollback and
// disconnect do nothing. A statement can still be prepared without an exception and fails only
// when it is used.
TEST(SqlDbConnection, UnconnectedUseThrowsOrLeavesStatementsUnprepared) {
    SqlDatabaseInterface db;
    EXPECT_EQ(idOf([&] { db.executeStatement("SELECT 1;", false); }), "sqldb:ssdb:NotConnected");
    EXPECT_EQ(idOf([&] { db.executeStatement("SELECT 1;"); }), "sqldb:ssdb:NotConnected");
    EXPECT_EQ(idOf([&] { db.beginTransaction(sqldb::TRANSACTION_EXCLUSIVE); }), "sqldb:ssdb:NotConnected");
    EXPECT_FALSE(db.transactionIsActive());
    EXPECT_NO_THROW(db.rollbackTransaction());
    EXPECT_NO_THROW(db.disconnect(false));
    Statement st;
    st.prepare("SELECT 1;", db, false);
    EXPECT_FALSE(st.isPrepared());
    EXPECT_EQ(idOf([&] { st.execute(false); }), "sqldb:ssdb:NotPrepared");
    EXPECT_EQ(idOf([&] { st.setInputParamValue(0, std::string("k"), false); }), "sqldb:ssdb:NotPrepared");
}

TEST_F(SqlDb, ResultSetStartsWithColumnNames) {
    const std::string query = "SELECT name FROM sqlite_master WHERE type='table' AND name='KV';";
    auto rows = db.executeStatement(query);
    // One row of column names plus one match.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], sqldb::ResultRow{"name"});
    EXPECT_EQ(rows[1], sqldb::ResultRow{"KV"});
    // Nothing matches: only the column-name row.
    rows = db.executeStatement("SELECT name FROM sqlite_master WHERE type='table' AND name='NONE';");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], sqldb::ResultRow{"name"});
    EXPECT_EQ(idOf([&] { db.executeStatement("SELECT * FROM NONE;"); }), "sqldb:ssdb:StatementFailed");
    // The two-argument overload takes the other path, through exec, and must report the same id.
    EXPECT_EQ(idOf([&] { db.executeStatement("NOT SQL", false); }), "sqldb:ssdb:StatementFailed");
}

TEST_F(SqlDb, StatementIsReboundAndExecutedWithoutReset) {
    Statement ins;
    ins.prepare("INSERT INTO KV VALUES( ?, ? );", db, false);
    ASSERT_TRUE(ins.isPrepared());
    // The length is given because the literal alone would end at the NUL and give just "a".
    const std::string withZero("a\0b", 3);
    for (int i = 0; i < 3; ++i) {
        // From the second round on, this first bind resets the statement that the previous execute
        // left finished.
        ins.setInputParamValue(0, "k" + std::to_string(i), false);
        ins.setInputParamValue(1, withZero.data(), withZero.size(), false);
        ins.execute(false);
    }
    ins.setInputParamValue(0, std::string("null"), false);
    ins.setInputParamNull(1, false);
    ins.execute(false);
    ins.setInputParamValue(0, std::string("emptyblob"), false);
    // A count of 0 must store a blob of length 0, which the tool's output below tells apart from
    // the NULL stored under "null".
    ins.setInputParamValue(1, "", 0, false);
    ins.execute(false);
    EXPECT_EQ(sqlite3Out(path, "SELECT KEY, typeof(VALUE), length(VALUE) FROM KV ORDER BY KEY;"),
              "emptyblob|blob|0\nk0|blob|3\nk1|blob|3\nk2|blob|3\nnull|null|\n");

    // A duplicate key fails; the statement stays usable afterwards.
    ins.setInputParamValue(0, std::string("k0"), false);
    EXPECT_EQ(idOf([&] { ins.execute(false); }), "sqldb:ssdb:StatementFailed");
    // Binding works again because the failed step has already reset the statement.
    ins.setInputParamValue(0, std::string("k3"), false);
    EXPECT_NO_THROW(ins.execute(false));

    Statement sel;
    sel.prepare("SELECT * FROM KV WHERE KEY=? ;", db, false);
    struct Case {
        std::string key;
        bool found;
        std::vector<std::uint8_t> value;
    };
    // The missing key sits between found ones, so a row left over from the previous lookup would
    // be noticed.
    const Case cases[] = {
        {"k1", true, {'a', 0, 'b'}},
        {"null", true, {}},
        {"missing", false, {}},
        {"k2", true, {'a', 0, 'b'}},
    };
    for (const auto& c : cases) {
        sel.setInputParamValue(0, c.key, false);
        sel.execute(false);
        // execute has already stepped to the row, so this fetch must hand out that one and not
        // move to the next.
        ASSERT_EQ(sel.fetchResultRow(false), c.found) << c.key;
        if (!c.found) continue;
        std::string key;
        // Filled beforehand, so the NULL value passes only if the call really clears the vector.
        std::vector<std::uint8_t> value{9, 9};
        sel.getResultColumnValue(0, key, false);
        sel.getResultColumnValue(1, value, false);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value) << c.key;
        // KEY is unique, so the second fetch reaches the end, after which columns can no longer be
        // read.
        EXPECT_FALSE(sel.fetchResultRow(false));
        EXPECT_EQ(idOf([&] { sel.getResultColumnValue(0, key, false); }), "sqldb:ssdb:NoRow");
    }
}

TEST_F(SqlDb, FetchRunsTheQueryWhenNotExecuted) {
    db.executeStatement("INSERT INTO KV VALUES('a','1'),('b','2'),('c','3');", false);
    Statement all;
    all.prepare("SELECT KEY FROM KV ORDER BY KEY;", db, false);
    for (int round = 0; round < 2; ++round) {  // the second round runs again from the top
        std::vector<std::string> keys;
        // The first round ended with the statement finished, so a fetch alone would keep returning
        // false; execute resets it and starts from "a".
        if (round == 1) all.execute(false);
        while (all.fetchResultRow(false)) {
            std::string k;
            all.getResultColumnValue(0, k, false);
            keys.push_back(k);
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"})) << round;
    }
    Statement one;
    one.prepare("SELECT KEY FROM KV WHERE KEY=?;", db, false);
    one.setInputParamValue(0, std::string("b"), false);
    EXPECT_TRUE(one.fetchResultRow(false));
    // Binding while the statement still stands on row "b" drops that row, and the next fetch runs
    // the query with "x".
    one.setInputParamValue(0, std::string("x"), false);
    EXPECT_FALSE(one.fetchResultRow(false));
    std::string k;
    // Column 3 does not exist either, but the missing row is reported first. With a row present,
    // the same column gives ColumnOutOfRange below.
    EXPECT_EQ(idOf([&] { one.getResultColumnValue(3, k, false); }), "sqldb:ssdb:NoRow");
    one.setInputParamValue(0, std::string("a"), false);
    ASSERT_TRUE(one.fetchResultRow(false));
    EXPECT_EQ(idOf([&] { one.getResultColumnValue(3, k, false); }), "sqldb:ssdb:ColumnOutOfRange");

    Statement bad;
    bad.prepare("SELECT FROM WHERE", db, false);
    EXPECT_FALSE(bad.isPrepared());
}

TEST_F(SqlDb, RollbackDropsAndCommitKeepsEveryKind) {
    for (auto kind : {sqldb::TRANSACTION_DEFERRED, sqldb::TRANSACTION_IMMEDIATE, sqldb::TRANSACTION_EXCLUSIVE}) {
        // The enum values 0, 1 and 2 give the keys k0, k1 and k2 expected at the end.
        const std::string key = "k" + std::to_string(kind);
        db.beginTransaction(kind);
        EXPECT_TRUE(db.transactionIsActive());
        EXPECT_EQ(idOf([&] { db.beginTransaction(kind); }), "sqldb:ssdb:TransactionActive");
        db.executeStatement("INSERT INTO KV VALUES('" + key + "', 'dropped');", false);
        db.rollbackTransaction();
        EXPECT_FALSE(db.transactionIsActive());
        db.beginTransaction(kind);
        // Reuses the key of the dropped row, so this insert would break the primary key if the
        // rollback had not removed it.
        db.executeStatement("INSERT INTO KV VALUES('" + key + "', 'kept');", false);
        db.commitTransaction();
        EXPECT_FALSE(db.transactionIsActive());
    }
    EXPECT_EQ(sqlite3Out(path, "SELECT KEY, VALUE FROM KV ORDER BY KEY;"), "k0|kept\nk1|kept\nk2|kept\n");
    EXPECT_EQ(idOf([&] { db.commitTransaction(); }), "sqldb:ssdb:NoTransaction");
    EXPECT_NO_THROW(db.rollbackTransaction());
}

TEST_F(SqlDb, ExclusiveTransactionKeepsOtherConnectionsFromReading) {
    db.beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
    db.executeStatement("INSERT INTO KV VALUES('x','y');", false);
    SqlDatabaseInterface other;
    // Connecting succeeds despite the lock, because opening does not read the database yet; the
    // query is what runs into it.
    other.connect(u16(path), false, 0);
    EXPECT_EQ(idOf([&] { other.executeStatement("SELECT * FROM KV;"); }), "sqldb:ssdb:StatementFailed");
    db.commitTransaction();
    // The column names and the row that is now committed.
    EXPECT_EQ(other.executeStatement("SELECT * FROM KV;").size(), 2u);
}

TEST_F(SqlDb, DisconnectRollsBackAnOpenTransactionUnlessAskedToCommit) {
    db.beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
    db.executeStatement("INSERT INTO KV VALUES('lost','1');", false);
    db.disconnect(false);
    // The table was created outside a transaction and stays; only the insert is gone.
    EXPECT_EQ(sqlite3Out(path, "SELECT count(*) FROM KV;"), "0\n");
    db.connect(u16(path), false, 0);
    db.beginTransaction(sqldb::TRANSACTION_EXCLUSIVE);
    db.executeStatement("INSERT INTO KV VALUES('kept','1');", false);
    db.disconnect(true);
    EXPECT_EQ(sqlite3Out(path, "SELECT KEY FROM KV;"), "kept\n");
    // A statement that outlives its connection is still safe to destroy.
    db.connect(u16(path), false, 0);
    // Held by pointer so that it can be destroyed at a chosen moment, after the disconnect.
    auto st = std::make_unique<Statement>();
    st->prepare("SELECT * FROM KV;", db, false);
    // KV holds one row, so the statement is left standing on it, not finalized, when the
    // connection is closed. SQLite keeps the connection alive until the statement is finalized.
    st->execute(false);
    db.disconnect(false);
    st.reset();
}

TEST_F(SqlDb, ExceptionIsAlsoAStandardException) {
    try {
        db.executeStatement("SELECT * FROM NONE;");
        // Without this the test would pass when nothing is thrown.
        FAIL();
    } catch (const std::exception& e) {
        // The text joins the id and the detail, and the detail carries SQLite's own message, so
        // both parts are looked for.
        EXPECT_NE(std::string(e.what()).find("sqldb:ssdb:StatementFailed"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("no such table"), std::string::npos) << e.what();
    }
}
