#pragma once
// Text helpers of the JSON readers: byte ranges as text, numbers read
// independently of the process's locale, and UTF-16 units as UTF-8.
//
//   double d = foundation::json::detail::string_to_double("1.5e3");  // 1500, also under a "de_DE" locale

#include <string>

namespace foundation::json::detail {

// The bytes from begin up to (not including) end, unchanged; empty when
// end is not after begin.
std::string get_utf8_string(const char* begin, const char* end);

// The double a JSON number text stands for, read with '.' as the decimal
// point whatever the global locale says. A value beyond the double range
// reads as an infinity of its sign, one below the smallest as 0 of its sign.
// Throws std::invalid_argument when the text as a whole is not a number.
double string_to_double(const std::string& text);

// The UTF-8 form of UTF-16 units. A high surrogate followed by a low one
// becomes one four-byte character; a surrogate without its partner (a lone
// high or low unit, or the two in reverse order) becomes U+FFFD, the
// replacement character, and the units after it are read on.
std::string u16_to_u8(const std::u16string& units);

}  // namespace foundation::json::detail
