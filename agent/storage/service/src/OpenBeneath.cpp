/*
 * Opens files and creates folders below a root by descriptor, so that no symbolic link below the
 * root is followed. When no folders are to be made, openBeneath first tries a single openat2 call;
 * otherwise, or where the kernel lacks that call, it walks down one folder at a time, each opened
 * relative to the one before. makeFoldersBeneath takes the same steps and creates what is missing.
 * Errors travel as errno values with 0 for success.
 */
#include "OpenBeneath.h"

#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cerrno>

namespace agent::persistentstorage::detail {

namespace {

using vy::internal::UniqueFd;

constexpr mode_t kFileMode = 0666;
constexpr mode_t kFolderMode = 0777;

std::string joined(const std::vector<std::string>& elements) {
    std::string text;
    for (const auto& e : elements) {
        if (!text.empty()) text += '/';
        text += e;
    }
    // An empty list means the root itself, and openat2 refuses an empty path, hence "."; {"docs",
    // "a.txt"} gives "docs/a.txt".
    return text.empty() ? "." : text;
}

// One call; ENOSYS where the kernel lacks it.
int openat2Beneath(int rootFd, const std::vector<std::string>& elements, int flags, UniqueFd& fd) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 answers EINVAL to a mode given without a creating flag.
    how.mode = (flags & O_CREAT) ? kFileMode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string text = joined(elements);
    const long got = ::syscall(SYS_openat2, rootFd, text.c_str(), &how, sizeof how);
    if (got < 0) return errno;
    fd.reset(static_cast<int>(got));
    return 0;
}

// A link met where a folder was wanted reads as ENOTDIR; it is a link all the same.
int linkOrNotFolder(int dir, const std::string& element) {
    struct stat st {};
    return ::fstatat(dir, element.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
}

// The next folder below dir; with make it is created when missing.
int stepDown(UniqueFd& dir, const std::string& element, bool make) {
    // The first round may find the folder missing and make it, the second opens it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int next = ::openat(dir.get(), element.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next >= 0) {
            // Closes the parent, so the walk holds one folder at a time.
            dir.reset(next);
            return 0;
        }
        if (errno == ENOTDIR) return linkOrNotFolder(dir.get(), element);
        if (errno != ENOENT || !make) return errno;
        // Another creator may come first: then the folder is opened as found.
        if (::mkdirat(dir.get(), element.c_str(), kFolderMode) != 0 && errno != EEXIST) return errno;
    }
    return ENOENT;
}

int walkBeneath(UniqueFd dir, const std::vector<std::string>& elements, int flags, bool makeFolders, UniqueFd& fd) {
    if (elements.empty()) {
        const int got = ::openat(dir.get(), ".", flags | O_CLOEXEC, kFileMode);
        if (got < 0) return errno;
        fd.reset(got);
        return 0;
    }
    for (std::size_t i = 0; i + 1 < elements.size(); ++i)
        if (int err = stepDown(dir, elements[i], makeFolders)) return err;
    const int got = ::openat(dir.get(), elements.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (got < 0) return errno;
    fd.reset(got);
    return 0;
}

int openRoot(const std::string& root, UniqueFd& dir) {
    // The root itself was configured or registered: a link there is meant.
    dir.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir ? 0 : errno;
}

}  // namespace

int openBeneath(const std::string& root, const std::vector<std::string>& elements, int flags, bool makeFolders,
                UniqueFd& fd) {
    UniqueFd dir;
    if (int err = openRoot(root, dir)) return err;
    // openat2 makes no missing parents, so with makeFolders only the walk will do.
    if (!makeFolders) {
        const int err = openat2Beneath(dir.get(), elements, flags, fd);
        // Success and every error but ENOSYS are final; a blocked link must not get a second try.
        if (err != ENOSYS) return err;
    }
    return walkBeneath(std::move(dir), elements, flags, makeFolders, fd);
}

int makeFoldersBeneath(const std::string& root, const std::vector<std::string>& elements) {
    UniqueFd dir;
    if (int err = openRoot(root, dir)) return err;
    // A plain file in the way comes back from stepDown as ENOTDIR and is reported as EEXIST; a
    // link stays ELOOP.
    for (const auto& element : elements)
        if (int err = stepDown(dir, element, true)) return err == ENOTDIR ? EEXIST : err;
    return 0;
}

}  // namespace agent::persistentstorage::detail
