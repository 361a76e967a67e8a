#pragma once
// The sqlite3 command-line tool, to read and change a database the way an
// outside program sees it, independent of the code under test.

#include <string>

namespace vy::testing {

struct Sqlite3Result {
    bool ok = false;  // the tool ran and exited with 0
    std::string out;
    std::string err;
};

// Runs sqlite3 on db with sql (statements or a dot command such as ".schema").
Sqlite3Result sqlite3Tool(const std::string& db, const std::string& sql);

// The output of sql on db; a failure of the tool fails the test, with its error.
std::string sqlite3Out(const std::string& db, const std::string& sql);

}  // namespace vy::testing
