/*
 * Folds a UTF-16 path's separators, converts it to UTF-8 and asks stat whether something is there.
 */
#include "fl/filesystem/filesystem.h"

#include <stdexcept>
#include <sys/stat.h>

#include "fl/i18n/utf.h"

namespace fl::filesystem {

bool exists(const ustring& path) {
    std::string native;
    try {
        native = detail::make_native_access_form_with_cleanup_i18n(path);
    } catch (const std::invalid_argument&) {
        return false;  // no such name can be on disk
    }
    struct stat st {};
    // The empty path is refused before the call; any stat failure, including a dangling link,
    // reads as not existing.
    return !native.empty() && ::stat(native.c_str(), &st) == 0;
}

namespace detail {

ustring make_native_form(const ustring& path) {
    ustring out;
    out.reserve(path.size());
    for (char16_t c : path) {
        if (c == u'/' && !out.empty() && out.back() == u'/') continue;
        out.push_back(c);
    }
    // "/opt//a/" is "/opt/a/" by now and ends as "/opt/a"; the size test keeps "/".
    if (out.size() > 1 && out.back() == u'/') out.pop_back();
    return out;
}

std::string make_native_access_form_with_cleanup_i18n(const ustring& path) {
    return fl::i18n::ustring_to_utf8(make_native_form(path));
}

}  // namespace detail

}  // namespace fl::filesystem
