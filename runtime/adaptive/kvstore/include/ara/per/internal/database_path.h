#pragma once
// Where the database of an instance specifier lives: HOME/.local/ara/per,
// then the specifier's parent path, then its file name followed by ".db".
// App/Port/kvs and /App/Port/kvs both give HOME/.local/ara/per/App/Port/kvs.db.

#include <string>

#include <ara/core/instance_specifier.h>

namespace ara::per::internal {

// Throws std::runtime_error when HOME is not set, when the specifier has no
// parent path ("" or "/"), and when a component of it is "..", so that no
// database lands outside the storage folder.
std::string getDataBasePath(const ara::core::InstanceSpecifier& specifier);

}  // namespace ara::per::internal
