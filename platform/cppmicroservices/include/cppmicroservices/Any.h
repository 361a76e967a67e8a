#pragma once
// A service property value: empty, a bool, an integer, a floating-point
// number or a text.
//
//     cppmicroservices::Any id{42L};
//     id.ToString();  // "42"

#include <cstdint>
#include <string>
#include <variant>

namespace cppmicroservices {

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

    bool Empty() const { return std::holds_alternative<std::monostate>(value_); }
    // The value as text ("true", "42", "0.5", the text itself). Throws
    // std::logic_error for an empty value.
    std::string ToString() const;
    // As ToString, but an empty value gives kNoValueText.
    std::string ToStringNoExcept() const noexcept;

    static constexpr const char* kNoValueText = "<empty>";

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string> value_;
};

}  // namespace cppmicroservices
