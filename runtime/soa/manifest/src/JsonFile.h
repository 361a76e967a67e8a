#pragma once
// Reading a manifest file with RapidJSON, and typed member look-ups that
// fall back to a default for a missing member or one of the wrong type.

#include <rapidjson/document.h>

#include <cstdint>
#include <istream>
#include <string>

namespace vy::soa::manifest_utils::json {

// Parses the whole stream as strict JSON (no comments, no trailing commas,
// no byte-order mark, one root), at any nesting depth. A stream that could
// not be opened reads as empty input, that is, fails.
void ParseStream(std::istream& in, rapidjson::Document& document);

// The first member of that name, or null (also when value is no object).
const rapidjson::Value* Member(const rapidjson::Value& value, const char* key);

// The member when it is an object, else null.
const rapidjson::Value* ObjectMember(const rapidjson::Value& value, const char* key);

// The member when it is an array, else null.
const rapidjson::Value* ArrayMember(const rapidjson::Value& value, const char* key);

// A string member's text up to its first zero byte, else fallback.
std::string Text(const rapidjson::Value& value, const char* key, const std::string& fallback);

// A non-negative integer member (up to 64 bits), else fallback.
std::uint64_t Count(const rapidjson::Value& value, const char* key, std::uint64_t fallback);

// False only for the JSON literal false.
bool FalseOnlyWhenFalse(const rapidjson::Value& value, const char* key);

}  // namespace vy::soa::manifest_utils::json
