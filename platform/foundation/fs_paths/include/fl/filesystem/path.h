#pragma once
// The suite's UTF-16 path library over std::filesystem (POSIX only).
//
//   fl::filesystem::upath p(fl::i18n::utf8_to_ustring("/data/user"));
//   if (!fl::filesystem::exists(p)) fl::filesystem::create_directories(p);
//   fl::filesystem::basic_fstream<char> f;
//   f.open(p / u"notes.txt", std::ios::out | std::ios::binary);
//
// Paths hold UTF-16 text; the operating system sees their UTF-8 form
// (detail::make_native_access_form_i18n). On POSIX the native and the
// generic form both use "/" and fold repeated separators.
// Operations that change the file system throw FsysException (derived
// from FsysExceptionBase) with the path and the system's reason.

#include <boost/date_time/posix_time/ptime.hpp>
#include <cstddef>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>

#include "fl/filesystem/filesystem.h"
#include "fl/ustring.h"
#include "foundation/core/except/IMsgIDException.h"

namespace fl::filesystem {

class basic_path {
public:
    basic_path() = default;
    basic_path(ustring text) : text_(std::move(text)) {}
    basic_path(const char16_t* text) : text_(text) {}

    const ustring& string() const { return text_; }
    bool empty() const { return text_.empty(); }
    // The last element ("" for a path that ends in "/").
    ustring leaf() const;
    basic_path parent_path() const;
    // Appends element with one separator between.
    basic_path& operator/=(const ustring& element);
    friend basic_path operator/(basic_path p, const ustring& element) { return p /= element; }
    friend bool operator==(const basic_path& a, const basic_path& b) { return a.text_ == b.text_; }
    friend bool operator!=(const basic_path& a, const basic_path& b) { return a.text_ != b.text_; }

private:
    ustring text_;
};

using upath = basic_path;

class FsysExceptionBase : public std::exception {
public:
    explicit FsysExceptionBase(std::string what) : what_(std::move(what)) {}
    const char* what() const noexcept override { return what_.c_str(); }

private:
    std::string what_;
};

// "<operation> <path>: <reason>"
class FsysException : public FsysExceptionBase {
public:
    FsysException(const std::string& operation, const basic_path& path, std::error_code error);
    std::error_code code() const { return code_; }

private:
    std::error_code code_;
};

// A folder or file that must exist does not: identifier
// "fl:filesystem:PathNotFound", the path as its argument.
class PathNotFound : public foundation::core::except::IMsgIDException {
public:
    explicit PathNotFound(basic_path path);
    std::string GetID() const override { return "fl:filesystem:PathNotFound"; }
    const char* what() const noexcept override { return what_.c_str(); }
    const basic_path& path() const { return path_; }

private:
    basic_path path_;
    std::string what_;
};

// The product's installation root: the environment variable
// FL_INSTALL_PATH when set (hosts and tests point it elsewhere), otherwise
// the folder above the one holding the running program.
basic_path get_install_path();

enum class file_type { status_unknown, file_not_found, regular_file, directory_file, symlink_file, type_unknown };

// The type of an entry itself (a symbolic link is reported as a link, not
// followed) and the last-write time of what it names (of the link itself
// when its target is missing); not-a-date-time for a missing entry.
class file_status {
public:
    file_status() = default;
    file_status(file_type type, boost::posix_time::ptime lastWrite) : type_(type), lastWrite_(lastWrite) {}
    file_type type() const { return type_; }
    boost::posix_time::ptime last_write_time() const { return lastWrite_; }

private:
    file_type type_ = file_type::status_unknown;
    boost::posix_time::ptime lastWrite_;
};

inline bool is_directory(const file_status& s) { return s.type() == file_type::directory_file; }
inline bool is_regular_file(const file_status& s) { return s.type() == file_type::regular_file; }
inline bool is_symlink(const file_status& s) { return s.type() == file_type::symlink_file; }

// Follows links: a dangling link does not exist.
bool exists(const basic_path& p);
// Never throws: a missing entry gives file_not_found, an unreadable one status_unknown.
file_status status(const basic_path& p);
// Follows links.
bool is_directory(const basic_path& p);

// One level; false when the folder was there already. Throws FsysException
// on any other failure (a missing parent, a file in the way, no rights).
bool create_directory(const basic_path& p);
// The folder and its missing parents; throws FsysException on failure.
bool create_directories(const basic_path& p);
// One file, link or empty folder; false when nothing was there.
bool remove(const basic_path& p);
// Everything below p and p itself, never following links; the count removed.
std::uintmax_t remove_all(const basic_path& p);
// Sets the last-write (and access) time, to the microsecond.
void last_write_time(const basic_path& p, const boost::posix_time::ptime& time);
boost::posix_time::ptime last_write_time(const basic_path& p);

// The absolute form with every link and "."/".." resolved, as far as the
// path exists; the rest is appended lexically. Throws FsysException.
basic_path weakly_canonical(const basic_path& p);

// A file stream opened on a path.
template <typename Char>
class basic_fstream : public std::basic_fstream<Char> {
public:
    basic_fstream() = default;
    void open(const basic_path& p, std::ios_base::openmode mode);
};

// An output file stream opened on a path; the mode always includes out.
template <typename Char>
class basic_ofstream : public std::basic_ofstream<Char> {
public:
    basic_ofstream() = default;
    void open(const basic_path& p, std::ios_base::openmode mode = std::ios_base::out);
};

namespace detail {

// The native form of filesystem.h; the flag is kept for callers written for
// systems where it matters.
ustring make_native_form(const ustring& text, bool mark);
// Generic form: repeated separators folded into one.
ustring make_generic_form(const ustring& text);
// Length of the root ("/" = 1) at the front of text; 0 for a relative path.
std::size_t get_root_path_length(const ustring& text);
// The element that starts at pos (up to the next separator or the end).
ustring extract_first_element(const ustring& text, std::size_t pos);
// The position of the element after the one at pos, past its separators;
// text.size() at the end.
std::size_t move_down(const ustring& text, std::size_t pos);
// Appends element to base with one separator between.
void concatenate_pathname(ustring& base, const ustring& element);
// Text up to the last separator ("" when there is none; "/" for "/x").
ustring extract_parent_path(const ustring& text);
// The UTF-8 form for the system's open calls; throws std::invalid_argument
// for text with an unpaired surrogate.
std::string make_native_access_form_i18n(const basic_path& p);

class upath_directory_entry {
public:
    upath_directory_entry() = default;
    upath_directory_entry(ustring filename, ustring fullPathname)
        : filename_(std::move(filename)), fullPathname_(std::move(fullPathname)) {}
    const ustring& filename() const { return filename_; }
    const ustring& full_pathname() const { return fullPathname_; }

private:
    ustring filename_;
    ustring fullPathname_;
};

// Walks one folder in the file system's order, "." and ".." included.
// Names that are not UTF-8 are skipped.
class upath_directory_iterator_impl {
public:
    explicit upath_directory_iterator_impl(const ustring& folder);
    ~upath_directory_iterator_impl();
    upath_directory_iterator_impl(const upath_directory_iterator_impl&) = delete;
    upath_directory_iterator_impl& operator=(const upath_directory_iterator_impl&) = delete;

    bool is_open() const { return dir_ != nullptr; }
    // Steps to the next entry; false at the end (or when not open).
    bool next();
    const upath_directory_entry& entry() const { return entry_; }

private:
    ustring folder_;
    void* dir_ = nullptr;
    upath_directory_entry entry_;
};

}  // namespace detail

template <typename Char>
void basic_fstream<Char>::open(const basic_path& p, std::ios_base::openmode mode) {
    std::basic_fstream<Char>::open(detail::make_native_access_form_i18n(p), mode);
}

template <typename Char>
void basic_ofstream<Char>::open(const basic_path& p, std::ios_base::openmode mode) {
    std::basic_ofstream<Char>::open(detail::make_native_access_form_i18n(p), mode | std::ios_base::out);
}

}  // namespace fl::filesystem
