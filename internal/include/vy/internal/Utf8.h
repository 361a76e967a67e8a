#pragma once
// Appends one code point to a UTF-8 text.
//
//   std::string out;
//   vy::internal::appendUtf8(out, U'\u00e9');   // "\xc3\xa9"
//
// Takes the code point as given: a surrogate (0xD800 to 0xDFFF) is written
// as its three bytes, and a value past 0x10FFFF gives bytes that are not
// UTF-8; callers that must refuse them check before.

#include <string>

namespace vy::internal {

inline void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace vy::internal
