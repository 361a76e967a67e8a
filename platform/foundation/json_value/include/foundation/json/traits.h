#pragma once
// Type names and the text form of the suite's JSON value
// (foundation/json/Value.h, the shared header of the add-on registry).

#include <map>
#include <string>
#include <vector>

namespace foundation::json {

struct Undefined {};
struct Null {};
class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;

// traits<T>::name: the name of a held type, as conversion errors show it.
template <typename T>
struct traits;
template <>
struct traits<Undefined> {
    static const char* const name;
};
template <>
struct traits<Null> {
    static const char* const name;
};
template <>
struct traits<bool> {
    static const char* const name;
};
template <>
struct traits<double> {
    static const char* const name;
};
template <>
struct traits<std::string> {
    static const char* const name;
};
template <>
struct traits<Array> {
    static const char* const name;
};
template <>
struct traits<Object> {
    static const char* const name;
};
template <>
struct traits<float> {
    static const char* const name;
};
template <>
struct traits<long> {
    static const char* const name;
};
template <>
struct traits<unsigned long> {
    static const char* const name;
};

// Compact JSON text of a value (no white space). Strings are escaped as JSON
// requires ('"', '\\' and the control characters below 0x20); other bytes
// pass unchanged. Undefined values, NaN and infinities are written as null;
// numbers in the shortest form that reads back to the same value.
std::string serialize(const Value& value);

}  // namespace foundation::json
