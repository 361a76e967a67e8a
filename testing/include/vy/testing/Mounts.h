#pragma once
// File-system failures for tests that run as root, where chmod proves
// nothing: a private mount namespace, a small tmpfs to fill, a read-only bind
// mount. Call them in a child process (runInChild); the mounts vanish with it.
// Each returns 0, or kMountsNotPermitted after printing why to stderr, so the
// parent can skip where namespaces are not allowed.

#include <string>

namespace vy::testing {

inline constexpr int kMountsNotPermitted = 77;

// A mount namespace of the calling process's own, with private propagation.
int privateMounts();
// A tmpfs of the given size ("512k") over dir.
int mountTmpfs(const std::string& dir, const std::string& size);
// dir bound onto itself read-only; files opened before stay writable.
int makeReadOnly(const std::string& dir);
// Writes into path until the file system is full; 0 when it filled up.
int fillFileSystem(const std::string& path);

}  // namespace vy::testing
