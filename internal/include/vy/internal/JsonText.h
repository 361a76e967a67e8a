#pragma once
// Appends a text as the body of a JSON string, as the JSON libraries write
// it: UTF-8 bytes kept, '"' and '\\' escaped, the short escapes for
// backspace, form feed, line feed, carriage return and tab, and every other
// byte below 0x20 as \u00xx (lower-case hex). No quotes are added.
//
//   std::string out = "\"";
//   vy::internal::appendJsonEscaped(out, "a\"b\n");   // "\"a\\\"b\\n"
//   out += '"';
//
// The bytes are not checked: a caller that must refuse text that is not
// UTF-8 checks it itself.

#include <string>
#include <string_view>

namespace vy::internal {

inline void appendJsonEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* p = run; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Bytes that need no escape go out in one piece.
        out.append(run, p);
        run = p + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(run, end);
}

}  // namespace vy::internal
