/*
 * Converts between file system paths and IRIs with percent escapes. toAbsoluteIRI makes the path
 * absolute, then escapes its UTF-8 bytes; pathFromIRI undoes the escapes for the "file" scheme and
 * turns the bytes back into a path. Both work on bytes, so a character outside ASCII becomes
 * several escapes.
 */
#include "foundation/storage/vfs/IRI.h"

#include <cerrno>
#include <stdexcept>
#include <unistd.h>

#include "fl/i18n/utf.h"

namespace foundation::storage::vfs {
namespace {

bool keptAsIs(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string workingFolder() {
    std::string buf(4096, '\0');
    // getcwd reports ERANGE when the buffer is too small, so it is doubled until the folder fits;
    // another error ends the search.
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) throw std::runtime_error("cannot read the working folder");
        buf.resize(buf.size() * 2);
    }
    // Going through c_str cuts the string at the terminator, dropping the unused rest of the
    // buffer.
    return buf.c_str();
}

}  // namespace

std::string toAbsoluteIRI(const fl::filesystem::upath& path, const std::string& scheme) {
    if (path.empty()) throw std::invalid_argument("toAbsoluteIRI: empty path");
    if (scheme.empty()) throw std::invalid_argument("toAbsoluteIRI: empty scheme");
    std::string text = fl::i18n::ustring_to_utf8(path.string());
    if (text[0] != '/') text = workingFolder() + "/" + text;
    static const char digits[] = "0123456789ABCDEF";
    std::string iri = scheme + "://";
    for (unsigned char c : text) {
        if (keptAsIs(c)) {
            iri.push_back(static_cast<char>(c));
        } else {
            iri.push_back('%');
            // High half first: the byte 0xC3 gives digits[12] and digits[3], hence "%C3".
            iri.push_back(digits[c >> 4]);
            iri.push_back(digits[c & 15]);
        }
    }
    return iri;
}

std::string schemeOf(const std::string& iri) {
    const auto colon = iri.find("://");
    return colon == std::string::npos ? std::string() : iri.substr(0, colon);
}

fl::filesystem::upath pathFromIRI(const std::string& iri) {
    if (schemeOf(iri) != "file") throw std::invalid_argument("not a file IRI: " + iri);
    const std::string encoded = iri.substr(7);
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            text.push_back(encoded[i]);
            continue;
        }
        // Both digits must lie within the text. In "/a%2" the percent sign is at 2 and the size is
        // 4, so hi becomes -1, lo follows it, and the escape is refused.
        const int hi = i + 2 < encoded.size() ? hexValue(encoded[i + 1]) : -1;
        const int lo = hi >= 0 ? hexValue(encoded[i + 2]) : -1;
        if (lo < 0) throw std::invalid_argument("bad escape in IRI: " + iri);
        text.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return fl::filesystem::upath(fl::i18n::utf8_to_ustring(text));
}

}  // namespace foundation::storage::vfs
