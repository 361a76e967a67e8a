#pragma once
// Conversion between UTF-8 text and the suite's UTF-16 text.

#include <string>

#include "fl/ustring.h"

namespace fl::i18n {

// Throws std::invalid_argument for input that is not well-formed UTF-8
// (overlong forms, surrogate code points, values above U+10FFFF, cut sequences).
ustring utf8_to_ustring(const std::string& utf8);

// Throws std::invalid_argument for an unpaired surrogate.
std::string ustring_to_utf8(const ustring& utf16);

// The suite's names for the two conversions of 8-bit (UTF-8) text; they throw
// as the functions above.
ustring to_ustring(const std::string& text);
std::string to_string(const ustring& text);

// The environment variable's value as UTF-16; empty when it is not set.
// Throws std::invalid_argument when the value is not UTF-8.
ustring getenv(const std::string& name);

}  // namespace fl::i18n
