#pragma once
// Opening files below a storage root without following a symbolic link on
// the way, so that a link made, swapped or left dangling inside the root
// between the location's check and its opening never leads out of it.
//
//   vy::internal::UniqueFd fd;
//   int err = openBeneath("/srv/user", {"docs", "a.txt"}, O_WRONLY | O_CREAT, true, fd);
//   if (err == ELOOP || err == EXDEV) ... a link stood in the way
//
// The elements are the location's canonical form below the root: plain
// names, no "." or "..", no separators. Links that lie inside the root are
// resolved before (the canonical form no longer holds them).

#include <string>
#include <vector>

#include "vy/internal/UniqueFd.h"

namespace agent::persistentstorage::detail {

// Opens root/elements... with flags (O_CLOEXEC and O_NOFOLLOW are added);
// created files get mode 0666 less the umask. With makeFolders the folders
// on the way are created when missing. One openat2 call (Linux 5.6) where
// available, else a walk with O_NOFOLLOW on each element. Returns 0 with
// fd set, or the errno: ELOOP or EXDEV when a link was in the way.
int openBeneath(const std::string& root, const std::vector<std::string>& elements, int flags, bool makeFolders,
                vy::internal::UniqueFd& fd);

// Creates root/elements... and its missing parents, following no link.
// Returns 0 or the errno (EEXIST when something else than a folder is in the way).
int makeFoldersBeneath(const std::string& root, const std::vector<std::string>& elements);

// Whether an open failed because a link stood in the way.
inline bool blockedByLink(int err) { return err == ELOOP || err == EXDEV; }

}  // namespace agent::persistentstorage::detail
