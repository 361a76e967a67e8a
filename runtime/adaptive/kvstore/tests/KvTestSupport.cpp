/*
 * Maps a specifier to its database file below the test's HOME and dumps a table's rows through the
 * sqlite3 tool.
 */
#include "KvTestSupport.h"

#include <ara/per/internal/database_path.h>

namespace ara::per::test {

StorageHome::StorageHome() = default;

std::string StorageHome::db(const std::string& specifier) const {
    std::string s = specifier;
    // "a/b" and "/a/b" both give HOME/.local/ara/per/a/b.db; an empty specifier gives
    // HOME/.local/ara/per.db.
    if (!s.empty() && s.front() != '/') s.insert(0, "/");
    return home() + "/.local/ara/per" + s + ".db";
}

std::string rowsOf(const std::string& db, const std::string& table) {
    const std::string key = table == "FILE_STORAGE" ? "NAME" : "KEY";
    const std::string value = table == "FILE_STORAGE" ? "FILECONTENTS" : "VALUE";
    return sqlite3Out(
        db, "SELECT " + key + ", typeof(" + value + "), hex(" + value + ") FROM " + table + " ORDER BY " + key + ";");
}

}  // namespace ara::per::test
