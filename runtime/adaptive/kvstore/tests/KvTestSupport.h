#pragma once
// Shared pieces of the storage tests: a HOME and TMPDIR of their own, the
// database as the sqlite3 tool sees it, and error-code checks.

#include <gtest/gtest.h>

#include <string>

#include <ara/core/result.h>
#include <ara/per/per_error_domain.h>

#include "vy/testing/Sqlite3Tool.h"
#include "vy/testing/TempDir.h"

namespace ara::per::test {

// HOME and TMPDIR of the scope, both fresh folders.
class StorageHome {
public:
    StorageHome();
    const std::string& home() const { return home_.path(); }
    const std::string& tmp() const { return tmp_.path(); }
    // The database file of a specifier below this HOME.
    std::string db(const std::string& specifier) const;

private:
    vy::testing::TempDir home_{"perhome"};
    vy::testing::TempDir tmp_{"pertmp"};
    vy::testing::ScopedEnv homeEnv_{"HOME", home_.path()};
    vy::testing::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path()};
};

// Output of the sqlite3 tool run on db with sql; fails the test when it fails.
using vy::testing::sqlite3Out;

// KEY|typeof(VALUE)|hex(VALUE) per row, in key order.
std::string rowsOf(const std::string& db, const std::string& table = "DEFAULTKEYVALUETABLE");

template <typename T>
::testing::AssertionResult failsWith(const ara::core::Result<T>& result, PerErrc code) {
    if (result.HasValue()) return ::testing::AssertionFailure() << "succeeded, expected code " << int(code);
    if (result.Error() != MakeErrorCode(code))
        return ::testing::AssertionFailure() << "failed with " << result.Error().Domain().Name() << " code "
                                             << result.Error().Value() << ", expected " << int(code);
    return ::testing::AssertionSuccess();
}

}  // namespace ara::per::test
