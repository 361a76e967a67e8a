/*
 * Carries out file system operations on UTF-16 paths, converting each path to UTF-8 just before
 * the system or std::filesystem call. The std::filesystem wrappers collect an error code and pass
 * it to fail, which throws FsysException with the operation and the path; exists, is_directory and
 * status report failure in their result instead. The detail functions that split and join paths
 * work on text alone, and the directory iterator builds its full names with them.
 */
#include "fl/filesystem/path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "fl/i18n/utf.h"

namespace fl::filesystem {

namespace stdfs = std::filesystem;

namespace {

constexpr char16_t kSep = u'/';

stdfs::path osPath(const basic_path& p) { return stdfs::path(detail::make_native_access_form_i18n(p)); }

// Nanoseconds are cut, not rounded, to whole microseconds: a tv_nsec of 5999 gives 5 microseconds.
boost::posix_time::ptime toPtime(const struct timespec& ts) {
    return boost::posix_time::from_time_t(ts.tv_sec) + boost::posix_time::microseconds(ts.tv_nsec / 1000);
}

[[noreturn]] void fail(const std::string& operation, const basic_path& p, std::error_code ec) {
    throw FsysException(operation, p, ec);
}

}  // namespace

// The text is built from path_, since the parameter has been moved from by then. A path that
// cannot be converted gets a placeholder, so the caller still sees PathNotFound and not
// std::invalid_argument.
PathNotFound::PathNotFound(basic_path path) : path_(std::move(path)) {
    std::string text;
    try {
        text = fl::i18n::to_string(path_.string());
    } catch (const std::invalid_argument&) {
        text = "<path not valid UTF-16>";
    }
    what_ = "fl:filesystem:PathNotFound: " + text;
}

// The environment variable wins, and an empty one counts as unset. Otherwise the result is two
// levels above the executable: /opt/p/bin/tool gives /opt/p. If the link cannot be read, the path
// is empty.
basic_path get_install_path() {
    ustring fromEnv = fl::i18n::getenv("FL_INSTALL_PATH");
    if (!fromEnv.empty()) return basic_path(detail::make_native_form(fromEnv));
    std::error_code ec;
    stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return basic_path();
    return basic_path(fl::i18n::to_ustring(exe.parent_path().parent_path().string()));
}

// A text ending in a separator has an empty leaf ("a/b/" gives ""), and one without a separator is
// returned whole.
ustring basic_path::leaf() const {
    auto pos = text_.rfind(kSep);
    return pos == ustring::npos ? text_ : text_.substr(pos + 1);
}

basic_path basic_path::parent_path() const { return basic_path(detail::extract_parent_path(text_)); }

basic_path& basic_path::operator/=(const ustring& element) {
    detail::concatenate_pathname(text_, element);
    return *this;
}

FsysException::FsysException(const std::string& operation, const basic_path& path, std::error_code error)
    : FsysExceptionBase(operation + " " + i18n::to_string(path.string()) + ": " + error.message()), code_(error) {}

// stat follows links, so a link whose target is gone counts as missing, as does a path that cannot
// be reached.
bool exists(const basic_path& p) {
    struct stat st {};
    return ::stat(detail::make_native_access_form_i18n(p).c_str(), &st) == 0;
}

file_status status(const basic_path& p) {
    const std::string os = detail::make_native_access_form_i18n(p);
    struct stat st {};
    // lstat looks at the link itself, without which symlink_file could not be told from its
    // target. ENOTDIR means that an element before the last is no folder, so the path cannot exist
    // either.
    if (::lstat(os.c_str(), &st) != 0)
        return {errno == ENOENT || errno == ENOTDIR ? file_type::file_not_found : file_type::status_unknown, {}};
    file_type type = S_ISREG(st.st_mode)   ? file_type::regular_file
                     : S_ISDIR(st.st_mode) ? file_type::directory_file
                     : S_ISLNK(st.st_mode) ? file_type::symlink_file
                                           : file_type::type_unknown;
    // The type stays that of the link while the time becomes its target's, in line with
    // last_write_time. The second struct keeps the link's own time when the target is missing.
    if (type == file_type::symlink_file) {
        struct stat target {};
        if (::stat(os.c_str(), &target) == 0) st = target;
    }
    return {type, toPtime(st.st_mtim)};
}

bool is_directory(const basic_path& p) {
    struct stat st {};
    return ::stat(detail::make_native_access_form_i18n(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the last element only, so a missing parent throws. A folder that is already there is no
// error and gives false.
bool create_directory(const basic_path& p) {
    std::error_code ec;
    bool made = stdfs::create_directory(osPath(p), ec);
    if (ec) fail("create_directory", p, ec);
    return made;
}

bool create_directories(const basic_path& p) {
    std::error_code ec;
    bool made = stdfs::create_directories(osPath(p), ec);
    if (ec) fail("create_directories", p, ec);
    return made;
}

// A missing path gives false; a folder that still has entries throws.
bool remove(const basic_path& p) {
    std::error_code ec;
    bool removed = stdfs::remove(osPath(p), ec);
    if (ec) fail("remove", p, ec);
    return removed;
}

// The count includes the folder itself, and is 0 for a missing path.
std::uintmax_t remove_all(const basic_path& p) {
    std::error_code ec;
    auto n = stdfs::remove_all(osPath(p), ec);
    if (ec) fail("remove_all", p, ec);
    return n;
}

void last_write_time(const basic_path& p, const boost::posix_time::ptime& time) {
    // Infinities and not_a_date_time have no distance from the epoch that could be turned into
    // seconds.
    if (time.is_special()) fail("last_write_time", p, std::make_error_code(std::errc::invalid_argument));
    const auto sinceEpoch = time - boost::posix_time::from_time_t(0);
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(sinceEpoch.total_seconds());
    // The factor scales ticks to nanoseconds: at a million ticks per second it is 1000, so 5 ticks
    // become 5000.
    times[0].tv_nsec =
        static_cast<long>(sinceEpoch.fractional_seconds() * (1000000000 / sinceEpoch.ticks_per_second()));
    // Before 1970 both parts are zero or negative, but tv_nsec must lie in 0 to 999999999. A
    // quarter second before the epoch comes as 0 and -250000000 and leaves as -1 and 750000000.
    if (times[0].tv_nsec < 0) {
        times[0].tv_sec -= 1;
        times[0].tv_nsec += 1000000000;
    }
    // The access time is set to the same moment as the modification time.
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, detail::make_native_access_form_i18n(p).c_str(), times, 0) != 0)
        fail("last_write_time", p, std::error_code(errno, std::generic_category()));
}

boost::posix_time::ptime last_write_time(const basic_path& p) {
    struct stat st {};
    if (::stat(detail::make_native_access_form_i18n(p).c_str(), &st) != 0)
        fail("last_write_time", p, std::error_code(errno, std::generic_category()));
    return toPtime(st.st_mtim);
}

// Links are resolved in the leading part that exists; the rest is only tidied as text, so the path
// need not exist.
basic_path weakly_canonical(const basic_path& p) {
    std::error_code ec;
    auto c = stdfs::weakly_canonical(osPath(p), ec);
    if (ec) fail("weakly_canonical", p, ec);
    return basic_path(i18n::utf8_to_ustring(c.string()));
}

namespace detail {

ustring make_native_form(const ustring& text, bool /*mark*/) { return make_native_form(text); }

// Runs of separators shrink to one, but a trailing one stays: "a//b/" gives "a/b/".
ustring make_generic_form(const ustring& text) {
    ustring out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c == kSep && !out.empty() && out.back() == kSep) continue;
        out.push_back(c);
    }
    return out;
}

std::size_t get_root_path_length(const ustring& text) { return !text.empty() && text[0] == kSep ? 1 : 0; }

ustring extract_first_element(const ustring& text, std::size_t pos) {
    if (pos >= text.size()) return {};
    auto end = text.find(kSep, pos);
    return text.substr(pos, end == ustring::npos ? ustring::npos : end - pos);
}

// Skips the rest of the element and the whole run after it, from 0 to 3 in "a//b". The result is
// the text's size when no element follows, which ends a caller's loop.
std::size_t move_down(const ustring& text, std::size_t pos) {
    auto end = text.find(kSep, pos);
    if (end == ustring::npos) return text.size();
    while (end < text.size() && text[end] == kSep) ++end;
    return end;
}

// The element is appended as it is, even with a leading separator: "/r" and "/f" give "/r//f".
void concatenate_pathname(ustring& base, const ustring& element) {
    if (element.empty()) return;
    if (!base.empty() && base.back() != kSep) base.push_back(kSep);
    base += element;
}

// The whole run before the last element goes, so "a//b" gives "a". If that leaves nothing, as for
// "/x", the parent is the root.
ustring extract_parent_path(const ustring& text) {
    auto pos = text.rfind(kSep);
    if (pos == ustring::npos) return {};
    while (pos > 0 && text[pos - 1] == kSep) --pos;
    return pos == 0 ? ustring(1, kSep) : text.substr(0, pos);
}

std::string make_native_access_form_i18n(const basic_path& p) { return i18n::ustring_to_utf8(p.string()); }

upath_directory_iterator_impl::upath_directory_iterator_impl(const ustring& folder)
    : folder_(folder), dir_(::opendir(i18n::ustring_to_utf8(folder).c_str())) {}

upath_directory_iterator_impl::~upath_directory_iterator_impl() {
    // dir_ is null when opendir failed, and closedir must not be given that.
    if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

// Moves entry_ to the next name, "." and ".." included. False means the end, or a folder that did
// not open.
bool upath_directory_iterator_impl::next() {
    if (!dir_) return false;
    while (const struct dirent* e = ::readdir(static_cast<DIR*>(dir_))) {
        ustring name;
        try {
            name = i18n::utf8_to_ustring(e->d_name);
        } catch (const std::invalid_argument&) {
            continue;  // no UTF-16 form: not reachable through this library
        }
        ustring full = folder_;
        // The full path has to be joined before name is moved into the entry.
        concatenate_pathname(full, name);
        entry_ = upath_directory_entry(std::move(name), std::move(full));
        return true;
    }
    return false;
}

}  // namespace detail

}  // namespace fl::filesystem
