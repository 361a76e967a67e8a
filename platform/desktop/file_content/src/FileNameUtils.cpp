/*
 * Builds a file name from outside text by cleaning the extension and the name, cutting both to a
 * byte limit and joining them. A last check on the joined path throws if it is not directly inside
 * the folder.
 */
#include "fs_services/utils/FileNameUtils.h"

#include <filesystem>
#include <stdexcept>

#include "fl/i18n/utf.h"

namespace fs_services::utils {
namespace {

constexpr std::size_t kMaxNameBytes = 255;

std::string clean(const std::string& text) {
    std::string out;
    // Characters go first, because dropping the slash from "./." creates a new "..".
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) continue;
        out += c;
    }
    // Removing one ".." can join dots into another ("..." -> "."; ". ." stays).
    for (std::size_t at; (at = out.find("..")) != std::string::npos;) out.erase(at, 2);
    std::size_t lead = out.find_first_not_of('.');
    return lead == std::string::npos ? std::string() : out.substr(lead);
}

// Cuts s to at most n bytes without splitting a UTF-8 character.
std::string cut(const std::string& s, std::size_t n) {
    // Below, s[n] is the first byte dropped; while it continues a character, n steps back.
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string getNormalizedFileName(const fl::filesystem::upath& folder, const std::string& name,
                                  const std::string& extension) {
    // At most 127 bytes, so with its dot the suffix leaves at least 127 for the name.
    std::string ext = cut(clean(extension), kMaxNameBytes / 2);
    std::string suffix = ext.empty() ? std::string() : "." + ext;
    std::string stem = cut(clean(name), kMaxNameBytes - suffix.size());
    if (stem.empty()) throw std::invalid_argument("File name is empty after normalization");
    std::string result = stem + suffix;
    std::filesystem::path base = std::filesystem::path(fl::i18n::ustring_to_utf8(folder.string())).lexically_normal();
    if (base.has_parent_path() && base.filename().empty()) base = base.parent_path();  // "dir/" -> "dir"
    const std::filesystem::path joined = (base / result).lexically_normal();
    if (joined.parent_path() != base || joined.filename() != result)
        throw std::invalid_argument("File name leaves the folder");
    return result;
}

}  // namespace fs_services::utils
