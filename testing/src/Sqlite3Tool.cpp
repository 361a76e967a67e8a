/*
 * Runs SQL through the sqlite3 program found on PATH and returns its output; sqlite3Out also marks
 * the current gtest test as failed on an error.
 */
#include "vy/testing/Sqlite3Tool.h"

#include <gtest/gtest.h>

#include "vy/testing/Process.h"

namespace vy::testing {

Sqlite3Result sqlite3Tool(const std::string& db, const std::string& sql) {
    auto r = runProcess({"sqlite3", db, sql});
    return {r.exited && r.exitCode == 0, r.out, r.err};
}

std::string sqlite3Out(const std::string& db, const std::string& sql) {
    auto r = sqlite3Tool(db, sql);
    EXPECT_TRUE(r.ok) << "sqlite3 " << db << " \"" << sql << "\": " << r.err;
    return r.out;
}

}  // namespace vy::testing
