#pragma once
// Paths as UTF-16 text: whether one exists, and its native forms.
//
//     fl::ustring p = fl::filesystem::detail::make_native_form(u"/opt//a/");
//     if (fl::filesystem::exists(p)) ...

#include <string>

#include "fl/ustring.h"

namespace fl::filesystem {

// True when something (a file, a folder, anything a link points at) is at the
// path. A path that is not valid UTF-16, or that cannot be looked at, is
// reported as not existing.
bool exists(const ustring& path);

namespace detail {

// The path with repeated "/" folded into one and a trailing "/" dropped
// (except for the root); nothing else changes, "." and ".." stay.
ustring make_native_form(const ustring& path);

// The 8-bit form the system calls take. Throws std::invalid_argument for a
// path that is not valid UTF-16.
std::string make_native_access_form_with_cleanup_i18n(const ustring& path);

}  // namespace detail

}  // namespace fl::filesystem
