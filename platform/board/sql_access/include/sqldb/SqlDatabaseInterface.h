#pragma once
// One connection to one SQLite database file, and statements with "?"
// parameters on it. Every failure is thrown as sqldb::SqlDatabaseException,
// a foundation::core::except::IMsgIDException whose GetID() is one of the
// identifiers below.
//
// Conventions both storage libraries rely on:
// - Paths are UTF-16 (fl::i18n::utf8_to_ustring of the UTF-8 path).
// - create() refuses an existing file with "sqldb:ssdb:AlreadyExists"; the
//   caller then calls connect(). connect() never creates a file, and it does
//   not read the file: a file that is not a database connects, and its first
//   statement throws "sqldb:ssdb:StatementFailed".
// - The row-returning executeStatement(query) yields a result set whose first
//   row holds the column names; each further row is one result row (NULL reads
//   as empty text). A query that matches nothing therefore yields exactly one
//   row, so "table absent" is a result of size 1.
// - Parameter and column indexes are 0-based.
// - A prepared statement can be bound and executed again and again without a
//   reset call: binding after an execution resets the statement first (the
//   other bound values stay), and execute() always starts from the top.
// - execute() runs the statement up to its first result row; the first
//   fetchResultRow() after it yields that row. fetchResultRow() right after
//   binding (without execute) runs the query itself.
// - Transaction kinds: TRANSACTION_DEFERRED (0) takes locks on first use,
//   TRANSACTION_IMMEDIATE (1) takes the write lock at once,
//   TRANSACTION_EXCLUSIVE (2) also keeps other connections from reading.
//   rollbackTransaction() without an active transaction (or connection) does
//   nothing; commitTransaction() without one throws "sqldb:ssdb:NoTransaction".
// - The trailing "trace" flags write the statement text to standard error
//   when true; callers pass false.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "fl/ustring.h"
#include "foundation/core/except/IMsgIDException.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqldb {

enum TRANSACTION_TYPE {
    TRANSACTION_DEFERRED = 0,
    TRANSACTION_IMMEDIATE = 1,
    TRANSACTION_EXCLUSIVE = 2,
};

// Message identifiers thrown by this library.
inline constexpr const char* kAlreadyExists = "sqldb:ssdb:AlreadyExists";
inline constexpr const char* kOpenFailed = "sqldb:ssdb:OpenFailed";
inline constexpr const char* kNotConnected = "sqldb:ssdb:NotConnected";
inline constexpr const char* kAlreadyConnected = "sqldb:ssdb:AlreadyConnected";
inline constexpr const char* kInvalidPath = "sqldb:ssdb:InvalidPath";
inline constexpr const char* kStatementFailed = "sqldb:ssdb:StatementFailed";
inline constexpr const char* kNotPrepared = "sqldb:ssdb:NotPrepared";
inline constexpr const char* kBindFailed = "sqldb:ssdb:BindFailed";
inline constexpr const char* kNoRow = "sqldb:ssdb:NoRow";
inline constexpr const char* kColumnOutOfRange = "sqldb:ssdb:ColumnOutOfRange";
inline constexpr const char* kNoTransaction = "sqldb:ssdb:NoTransaction";
inline constexpr const char* kTransactionActive = "sqldb:ssdb:TransactionActive";

class SqlDatabaseException : public foundation::core::except::IMsgIDException, public std::exception {
public:
    SqlDatabaseException(std::string id, std::string detail);
    std::string GetID() const override { return id_; }
    // Identifier and SQLite's own text, for diagnostics.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string id_;
    std::string what_;
};

using ResultRow = std::vector<std::string>;
using ResultSet = std::vector<ResultRow>;

class SqlDatabaseInterface {
public:
    class PreparedStatement;

    SqlDatabaseInterface();
    ~SqlDatabaseInterface();  // closes the connection; an open transaction is rolled back
    SqlDatabaseInterface(const SqlDatabaseInterface&) = delete;
    SqlDatabaseInterface& operator=(const SqlDatabaseInterface&) = delete;

    // busyTimeoutMs: how long a statement waits for another connection's lock (0: not at all).
    void create(const fl::ustring& path, bool trace, int busyTimeoutMs);
    void connect(const fl::ustring& path, bool trace, int busyTimeoutMs);
    bool isConnected() const;
    // commitOpenTransaction false: an open transaction is rolled back.
    void disconnect(bool commitOpenTransaction);

    void executeStatement(const std::string& sql, bool trace);
    ResultSet executeStatement(const std::string& query);

    void beginTransaction(TRANSACTION_TYPE type, bool trace = false);
    bool transactionIsActive() const;
    void commitTransaction(bool trace = false);
    void rollbackTransaction(bool trace = false);

private:
    friend class PreparedStatement;
    void open(const fl::ustring& path, bool mayCreate, bool trace, int busyTimeoutMs);
    void exec(const std::string& sql, bool trace);

    sqlite3* db_ = nullptr;
};

class SqlDatabaseInterface::PreparedStatement {
public:
    PreparedStatement();
    ~PreparedStatement();
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    // Failure (bad SQL, no connection) shows only through isPrepared().
    void prepare(const std::string& sql, SqlDatabaseInterface& db, bool trace);
    bool isPrepared() const { return stmt_ != nullptr; }

    void setInputParamValue(int index, const std::string& text, bool trace);
    void setInputParamValue(int index, const void* bytes, std::size_t count, bool trace);
    void setInputParamNull(int index, bool trace);

    void execute(bool trace);
    bool fetchResultRow(bool trace);

    void getResultColumnValue(int column, std::string& text, bool trace) const;
    void getResultColumnValue(int column, std::vector<std::uint8_t>& bytes, bool trace) const;

private:
    void resetIfRun();
    void checkBind(int rc, int index) const;
    void step();
    void checkColumn(int column) const;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::string sql_;
    bool run_ = false;      // stepped since the last reset
    bool pending_ = false;  // execute() reached a row that fetchResultRow() has not handed out yet
    bool onRow_ = false;    // positioned on a row the column getters may read
    bool done_ = false;     // no more rows
};

}  // namespace sqldb
