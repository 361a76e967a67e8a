/*
 * Wraps one SQLite connection and the statements prepared on it, and reports refusals and failures
 * as SqlDatabaseException with an id and a detail text. Creating and connecting share open, which
 * stores the handle only once SQLite has accepted the file; disconnect clears it again. SQL text
 * either runs with its rows dropped or comes back as rows of text, while a PreparedStatement is
 * bound, run and read row by row. Four flags in the statement track whether it has run, holds an
 * unfetched row, stands on a row or is finished. Transaction state is not stored but asked of
 * SQLite through its autocommit flag.
 */
#include "sqldb/SqlDatabaseInterface.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "fl/i18n/utf.h"

namespace sqldb {
namespace {

[[noreturn]] void fail(const char* id, const std::string& detail) { throw SqlDatabaseException(id, detail); }

std::string lastError(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no connection"; }

// Takes the parts of the line separately, so that an untraced call (every
// call of the storages) builds no text.
void traceLine(bool trace, const char* what, const std::string& detail) {
    if (trace) std::cerr << "sqldb: " << what << detail << std::endl;
}

std::string toUtf8Path(const fl::ustring& path) {
    std::string utf8;
    try {
        utf8 = fl::i18n::ustring_to_utf8(path);
    } catch (const std::invalid_argument& e) {
        fail(kInvalidPath, e.what());
    }
    // The C calls that take the path stop at the first NUL, so "a", NUL, "b" would otherwise name
    // the file "a".
    if (utf8.empty() || utf8.find('\0') != std::string::npos) fail(kInvalidPath, "empty path or NUL in path");
    return utf8;
}

}  // namespace

// The text is built from id_ because id has been moved from by then, which needs id_ to be
// declared ahead of what_. An empty detail leaves just the id, without the colon.
SqlDatabaseException::SqlDatabaseException(std::string id, std::string detail)
    : id_(std::move(id)), what_(id_ + (detail.empty() ? "" : ": " + detail)) {}

SqlDatabaseInterface::SqlDatabaseInterface() = default;

// Work not committed by now is rolled back.
SqlDatabaseInterface::~SqlDatabaseInterface() { disconnect(false); }

void SqlDatabaseInterface::create(const fl::ustring& path, bool trace, int busyTimeoutMs) {
    open(path, true, trace, busyTimeoutMs);
}

void SqlDatabaseInterface::connect(const fl::ustring& path, bool trace, int busyTimeoutMs) {
    open(path, false, trace, busyTimeoutMs);
}

void SqlDatabaseInterface::open(const fl::ustring& path, bool mayCreate, bool trace, int busyTimeoutMs) {
    // Opening over a live handle would lose it together with its open transaction.
    if (db_) fail(kAlreadyConnected, "disconnect first");
    const std::string file = toUtf8Path(path);
    traceLine(trace, mayCreate ? "create " : "connect ", file);
    if (mayCreate) {
        // Claim the name first, so that an existing file is reported even when
        // two creators race for it.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Saved at once, because building the strings below may change errno.
            const int err = errno;
            if (err == EEXIST) fail(kAlreadyExists, file);
            fail(kOpenFailed, file + ": " + std::strerror(err));
        }
        ::close(fd);
    } else {
        struct stat st {};
        // Gives the system's reason for a missing path. A folder passes this check and is refused
        // by sqlite3_open_v2.
        if (::stat(file.c_str(), &st) != 0) fail(kOpenFailed, file + ": " + std::strerror(errno));
    }
    sqlite3* db = nullptr;
    // SQLITE_OPEN_CREATE is left out: create has already made a zero-length file, which SQLite
    // takes as an empty database.
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails. It holds the message, so the text
        // is copied before the handle is closed.
        const std::string msg = lastError(db);
        sqlite3_close_v2(db);
        // Only create made this file. Leaving it behind would turn the next attempt into
        // kAlreadyExists.
        if (mayCreate) ::unlink(file.c_str());
        fail(kOpenFailed, file + ": " + msg);
    }
    // With 0 a statement that meets another connection's lock fails at once instead of waiting.
    sqlite3_busy_timeout(db, busyTimeoutMs > 0 ? busyTimeoutMs : 0);
    // A file that is not a database is not refused here: SQLite reads the
    // header on first use, so the first statement reports it. Callers handle a
    // failing statement, while a failing connect may escape them.
    db_ = db;
}

bool SqlDatabaseInterface::isConnected() const { return db_ != nullptr; }

void SqlDatabaseInterface::disconnect(bool commitOpenTransaction) {
    if (!db_) return;
    if (sqlite3_get_autocommit(db_) == 0) {
        // A COMMIT that fails, for instance on a lock, can leave the transaction open, so it ends
        // in the same rollback as a disconnect without commit.
        if (!commitOpenTransaction || sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    // close_v2 defers the close until every statement on the connection is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

// The text may hold several statements; they run in order up to the first failure, and rows they
// yield are dropped.
void SqlDatabaseInterface::exec(const std::string& sql, bool trace) {
    if (!db_) fail(kNotConnected, sql);
    traceLine(trace, "", sql);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : lastError(db_);
        sqlite3_free(err);
        fail(kStatementFailed, sql + ": " + msg);
    }
}

void SqlDatabaseInterface::executeStatement(const std::string& sql, bool trace) { exec(sql, trace); }

// The first row holds the column names, so a query without matches returns one row, not none.
// Values come back as text, and NULL cannot be told from an empty text.
ResultSet SqlDatabaseInterface::executeStatement(const std::string& query) {
    if (!db_) fail(kNotConnected, query);
    sqlite3_stmt* stmt = nullptr;
    // Text without a statement, such as a lone comment, prepares without error but yields no
    // statement, so that is refused too.
    if (sqlite3_prepare_v2(db_, query.c_str(), static_cast<int>(query.size()), &stmt, nullptr) != SQLITE_OK || !stmt) {
        const std::string msg = lastError(db_);
        sqlite3_finalize(stmt);
        fail(kStatementFailed, query + ": " + msg);
    }
    ResultSet rows;
    const int columns = sqlite3_column_count(stmt);
    ResultRow header;
    for (int c = 0; c < columns; ++c) {
        const char* name = sqlite3_column_name(stmt, c);
        header.emplace_back(name ? name : "");
    }
    rows.push_back(std::move(header));
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ResultRow row;
        for (int c = 0; c < columns; ++c) {
            // Fetched before the length is asked for, because this call may convert the value and
            // change its size.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, c)) : std::string());
        }
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        const std::string msg = lastError(db_);
        sqlite3_finalize(stmt);
        fail(kStatementFailed, query + ": " + msg);
    }
    sqlite3_finalize(stmt);
    return rows;
}

void SqlDatabaseInterface::beginTransaction(TRANSACTION_TYPE type, bool trace) {
    if (!db_) fail(kNotConnected, "BEGIN");
    if (transactionIsActive()) fail(kTransactionActive, "BEGIN");
    switch (type) {
    case TRANSACTION_DEFERRED: exec("BEGIN DEFERRED;", trace); break;
    case TRANSACTION_IMMEDIATE: exec("BEGIN IMMEDIATE;", trace); break;
    case TRANSACTION_EXCLUSIVE: exec("BEGIN EXCLUSIVE;", trace); break;
    default: fail(kStatementFailed, "unknown transaction type " + std::to_string(static_cast<int>(type)));
    }
}

// Asking SQLite also covers a BEGIN sent as plain SQL and a rollback SQLite made by itself after
// an error.
bool SqlDatabaseInterface::transactionIsActive() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

void SqlDatabaseInterface::commitTransaction(bool trace) {
    if (!transactionIsActive()) fail(kNoTransaction, "COMMIT");
    exec("COMMIT;", trace);
}

void SqlDatabaseInterface::rollbackTransaction(bool trace) {
    // Does nothing without a transaction or connection, unlike commitTransaction, so cleanup code
    // can call it unconditionally.
    if (!transactionIsActive()) return;
    exec("ROLLBACK;", trace);
}

// ---------------------------------------------------------------------------

SqlDatabaseInterface::PreparedStatement::PreparedStatement() = default;

SqlDatabaseInterface::PreparedStatement::~PreparedStatement() { sqlite3_finalize(stmt_); }

// Does not throw when the SQL is bad or the connection is closed: the statement stays unprepared,
// and its next use fails with kNotPrepared.
void SqlDatabaseInterface::PreparedStatement::prepare(const std::string& sql, SqlDatabaseInterface& db, bool trace) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db_ = db.db_;
    sql_ = sql;
    run_ = pending_ = onRow_ = done_ = false;
    traceLine(trace, "prepare ", sql);
    if (!db_) return;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return;
    }
    stmt_ = stmt;
}

// SQLite refuses to bind to a statement that has been stepped and not reset. The reset keeps bound
// values, so a parameter that is not set again retains its last one.
void SqlDatabaseInterface::PreparedStatement::resetIfRun() {
    if (!stmt_) fail(kNotPrepared, sql_);
    if (run_) {
        sqlite3_reset(stmt_);
        run_ = pending_ = onRow_ = done_ = false;
    }
}

void SqlDatabaseInterface::PreparedStatement::checkBind(int rc, int index) const {
    if (rc != SQLITE_OK) fail(kBindFailed, sql_ + ": parameter " + std::to_string(index) + ": " + sqlite3_errstr(rc));
}

void SqlDatabaseInterface::PreparedStatement::setInputParamValue(int index, const std::string& text, bool trace) {
    resetIfRun();
    if (trace) traceLine(trace, "bind text ", std::to_string(index));
    // Callers count parameters from 0, SQLite from 1. SQLITE_TRANSIENT makes SQLite copy the text,
    // so the caller's buffer may go away.
    checkBind(sqlite3_bind_text(stmt_, index + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT), index);
}

void SqlDatabaseInterface::PreparedStatement::setInputParamValue(int index, const void* bytes, std::size_t count,
                                                                 bool trace) {
    resetIfRun();
    if (trace) traceLine(trace, "bind blob ", std::to_string(index));
    static const char kEmpty = 0;  // a zero-length blob, not NULL
    checkBind(sqlite3_bind_blob64(stmt_, index + 1, bytes ? bytes : &kEmpty, count, SQLITE_TRANSIENT), index);
}

void SqlDatabaseInterface::PreparedStatement::setInputParamNull(int index, bool trace) {
    resetIfRun();
    if (trace) traceLine(trace, "bind null ", std::to_string(index));
    checkBind(sqlite3_bind_null(stmt_, index + 1), index);
}

void SqlDatabaseInterface::PreparedStatement::step() {
    run_ = true;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
        onRow_ = true;
        return;
    }
    onRow_ = false;
    if (rc == SQLITE_DONE) {
        done_ = true;
        return;
    }
    // Read before the reset. The reset then lets the statement be bound and run again after the
    // failure.
    const std::string msg = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    run_ = pending_ = done_ = false;
    fail(kStatementFailed, sql_ + ": " + msg);
}

void SqlDatabaseInterface::PreparedStatement::execute(bool trace) {
    resetIfRun();
    traceLine(trace, "execute ", sql_);
    step();
    // The step has already reached the first row, so it is kept for the next fetch, which must not
    // step past it.
    pending_ = onRow_;
}

// Works with or without execute. For rows a, b, c after execute, the first call hands out the
// waiting a, the next two step to b and c, and the fourth reaches the end and returns false.
bool SqlDatabaseInterface::PreparedStatement::fetchResultRow(bool trace) {
    if (!stmt_) fail(kNotPrepared, sql_);
    if (!run_) {
        traceLine(trace, "execute ", sql_);
        step();
        return onRow_;
    }
    if (pending_) {
        pending_ = false;
        return onRow_;
    }
    // Stepping a finished statement again could restart it and deliver the rows a second time.
    if (done_) return false;
    step();
    return onRow_;
}

void SqlDatabaseInterface::PreparedStatement::checkColumn(int column) const {
    if (!stmt_) fail(kNotPrepared, sql_);
    // Checked before the column range, so after the last row even a bad column number gives
    // kNoRow.
    if (!onRow_) fail(kNoRow, sql_);
    if (column < 0 || column >= sqlite3_column_count(stmt_))
        fail(kColumnOutOfRange, sql_ + ": column " + std::to_string(column));
}

void SqlDatabaseInterface::PreparedStatement::getResultColumnValue(int column, std::string& text, bool) const {
    checkColumn(column);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    text.assign(p ? p : "", p ? sqlite3_column_bytes(stmt_, column) : 0);
}

void SqlDatabaseInterface::PreparedStatement::getResultColumnValue(int column, std::vector<std::uint8_t>& bytes,
                                                                   bool) const {
    checkColumn(column);
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int n = sqlite3_column_bytes(stmt_, column);
    // NULL and a zero-length blob both end up as an empty vector, replacing what the caller had in
    // it.
    if (p && n > 0)
        bytes.assign(p, p + n);
    else
        bytes.clear();
}

}  // namespace sqldb
