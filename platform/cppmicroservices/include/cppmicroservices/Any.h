#pragma once
// A service property value: empty, a bool, an integer, a floating-point
// number, a text or a nested map of values.
//
//     cppmicroservices::Any id{42L};
//     id.ToString();  // "42"

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <variant>

namespace cppmicroservices {

class AnyMap;

// What any_cast throws for a value of another kind.
class BadAnyCastException : public std::bad_cast {
public:
    explicit BadAnyCastException(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class Any {
public:
    Any() = default;
    Any(bool value) : value_(value) {}
    Any(int value) : value_(static_cast<std::int64_t>(value)) {}
    Any(long value) : value_(static_cast<std::int64_t>(value)) {}
    Any(long long value) : value_(static_cast<std::int64_t>(value)) {}
    Any(double value) : value_(value) {}
    Any(const char* value) : value_(std::string(value)) {}
    Any(std::string value) : value_(std::move(value)) {}
    Any(const AnyMap& map);

    // Null unless the value is of that kind.
    const std::string* AsString() const noexcept { return std::get_if<std::string>(&value_); }
    const AnyMap* AsMap() const noexcept;

    bool Empty() const { return std::holds_alternative<std::monostate>(value_); }
    // The value as text ("true", "42", "0.5", the text itself). Throws
    // std::logic_error for an empty value.
    std::string ToString() const;
    // As ToString, but an empty value gives kNoValueText.
    std::string ToStringNoExcept() const noexcept;

    static constexpr const char* kNoValueText = "<empty>";

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const AnyMap>> value_;
};

// The value as T (std::string or AnyMap); BadAnyCastException for another kind.
template <class T>
T any_cast(const Any& any);
template <>
std::string any_cast<std::string>(const Any& any);
template <>
AnyMap any_cast<AnyMap>(const Any& any);

}  // namespace cppmicroservices
