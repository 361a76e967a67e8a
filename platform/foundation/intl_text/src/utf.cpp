/*
 * Converts strictly between UTF-8 and UTF-16: malformed input is refused with
 * std::invalid_argument, not replaced or skipped. The shorter-named helpers and getenv() go
 * through the same two converters and so refuse the same input. Offsets in the messages count
 * bytes when UTF-8 is read and 16-bit units when UTF-16 is read.
 */
#include <cstdlib>
#include "fl/i18n/utf.h"
#include "vy/internal/Utf8.h"

#include <stdexcept>

namespace fl::i18n {
namespace {

// [[noreturn]] tells the compiler that the branch for a bad lead byte does not go on with len, cp
// and min unset.
[[noreturn]] void bad(const char* what, std::size_t at) {
    throw std::invalid_argument(std::string(what) + " at offset " + std::to_string(at));
}

}  // namespace

ustring utf8_to_ustring(const std::string& utf8) {
    ustring out;
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp;
        char32_t min;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2;
            cp = b0 & 0x1F;
            min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3;
            cp = b0 & 0x0F;
            min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4;
            cp = b0 & 0x07;
            min = 0x10000;
        } else {
            bad("invalid UTF-8 lead byte", i);
        }
        // i < n holds here, so the subtraction cannot wrap; the check keeps the loop below inside
        // the string.
        if (n - i < len) bad("truncated UTF-8 sequence", i);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0) != 0x80) bad("invalid UTF-8 continuation byte", i + k);
            cp = (cp << 6) | (b & 0x3F);
        }
        // C0 AF decodes to 0x2F, below the two-byte minimum 0x80. Refusing it leaves one accepted
        // encoding per code point.
        if (cp < min) bad("overlong UTF-8 sequence", i);
        if (cp > 0x10FFFF) bad("UTF-8 code point above U+10FFFF", i);
        if (cp >= 0xD800 && cp <= 0xDFFF) bad("UTF-8 encoded surrogate", i);
        // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give 0xD83D, the lower
        // ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string ustring_to_utf8(const ustring& utf16) {
    std::string out;
    out.reserve(utf16.size());
    const std::size_t n = utf16.size();
    for (std::size_t i = 0; i < n; ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The bound is tested first, so a high surrogate in last place causes no read past the
            // end.
            if (i + 1 >= n || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) bad("unpaired high surrogate", i);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            bad("unpaired low surrogate", i);
        }
        vy::internal::appendUtf8(out, cp);
    }
    return out;
}

ustring to_ustring(const std::string& text) { return utf8_to_ustring(text); }

std::string to_string(const ustring& text) { return ustring_to_utf8(text); }

ustring getenv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A null pointer must not reach the std::string constructor; an unset variable therefore looks
    // the same as an empty one.
    return value ? utf8_to_ustring(value) : ustring();
}

}  // namespace fl::i18n
