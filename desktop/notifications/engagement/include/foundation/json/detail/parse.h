#pragma once
// Reader of JSON text into the suite's JSON value, with three extensions:
// optional comments, lenient numbers ("007" reads as 7) and integer arrays
// typed by a "qvtype" member beside their "qvdata" member.
//
//   foundation::json::Object answer;
//   const char* cursor = text.data();
//   parse_status s = parse_object(answer, cursor, text.data() + text.size(), false);
//   if (s != parse_ok) ...   // answer is untouched; cursor shows where reading stopped
//
// Every function reads between the cursor and end (never past end), moves
// the cursor over what it read and returns a status; the output is written
// only on success. Numbers become doubles, except inside typed arrays,
// which hold longs or unsigned longs. Duplicate member names keep the first.
// Containers may nest kMaxDepth deep; one level more gives parse_too_deep,
// so hostile text cannot exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/json/Value.h"

namespace foundation::json::detail {

using parse_status = int;

// The statuses. 0 is success; each other value names the first fault met.
enum : parse_status {
    parse_ok = 0,
    parse_expected_null = 1,          // "null" does not follow
    parse_expected_bool = 2,          // neither "true" nor "false" follows
    parse_bad_unicode_escape = 5,     // non-hex digit, or a high surrogate without a second \u escape
    parse_bad_escape = 6,             // backslash followed by a character that is no escape
    parse_expected_string = 8,        // no opening quote; also a value no alternative can begin
    parse_expected_digit = 11,        // no digit where the integer part begins
    parse_expected_fraction = 12,     // no digit after the decimal point
    parse_expected_exponent = 13,     // no digit after the exponent mark and its sign
    parse_expected_array = 14,        // no "["
    parse_expected_array_sep = 15,    // neither "," nor "]" after an element
    parse_expected_object = 16,       // no "{"
    parse_expected_object_sep = 17,   // neither "," nor "}" after a member
    parse_expected_colon = 18,        // no ":" after a member name
    parse_unexpected_end = 19,        // text ends early; unusable type name; exception inside "qvdata"
    parse_expected_integer = 20,      // an element of an integer array is no integer
    parse_too_deep = 21,              // containers nested more than kMaxDepth deep
};

constexpr std::size_t kMaxDepth = 512;

// The entry point: the text must begin with "{" at the cursor (leading white
// space gives parse_expected_object); what follows the closing brace is not read.
parse_status parse_object(Object& out, const char*& cursor, const char* end, bool allowComments);

parse_status parse_value(Value& out, const char*& cursor, const char* end, bool allowComments);
parse_status parse_array(Array& out, const char*& cursor, const char* end, bool allowComments);
parse_status parse_string(std::string& out, const char*& cursor, const char* end, bool allowComments);
// The word at the cursor; mismatch is the status when something else follows.
parse_status parse_literal(const std::string& word, const char*& cursor, const char* end, bool allowComments,
                           parse_status mismatch);
parse_status parse_hex4(char16_t& out, const char*& cursor, const char* end, bool allowComments);
void skip_space(const char*& cursor, const char* end, bool allowComments);
// A "qvdata" value under a type name: empty reads any value, the eight
// integer names read integer arrays, anything else gives parse_unexpected_end.
parse_status parse_typed_data(const std::string& typeName, Value& out, const char*& cursor, const char* end,
                              bool allowComments);
parse_status parse_int64_array(Array& out, const char*& cursor, const char* end, bool allowComments);
parse_status parse_uint64_array(Array& out, const char*& cursor, const char* end, bool allowComments);

// The decimal digits [begin, end) with their sign, clamped to the int64 range.
std::int64_t to_int64_saturated(const char* begin, const char* end, bool negative);
// True for "int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8".
bool is_integer_type_name(const std::string& name);

}  // namespace foundation::json::detail
