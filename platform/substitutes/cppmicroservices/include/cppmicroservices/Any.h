#pragma once
// A value of the framework: empty, a bool, an integer, a floating-point
// number, a text, a nested map (AnyMap) or a list of values.
//
//     cppmicroservices::Any id{42L};
//     id.ToString();                           // "42"
//     cppmicroservices::any_cast<long>(id);    // 42
//     cppmicroservices::any_cast<int>(id);     // throws BadAnyCastException "any_cast"
//
// Casts are exact: a value made from an int is an int, not a long.

#include <any>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace cppmicroservices {

class AnyMap;

// What any_cast ("any_cast") and ref_any_cast ("ref_any_cast") throw for a
// value of another kind.
class BadAnyCastException : public std::bad_cast {
public:
    explicit BadAnyCastException(std::string text = "any_cast") : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class Any {
public:
    Any() = default;
    Any(const char* value) : value_(std::string(value)) {}
    template <class T, class D = std::decay_t<T>,
              class = std::enable_if_t<!std::is_same_v<D, Any> && !std::is_same_v<D, std::any> &&
                                       !std::is_pointer_v<D>>>
    Any(T&& value) : value_(std::forward<T>(value)) {}

    bool Empty() const { return !value_.has_value(); }
    // The kind held; typeid(void) for an empty value.
    const std::type_info& Type() const { return value_.type(); }

    // Null unless the value is of that kind.
    const std::string* AsString() const noexcept { return std::any_cast<std::string>(&value_); }
    const AnyMap* AsMap() const noexcept;

    // The value as text ("true", "42", "0.5", the text itself, "[a, b]",
    // "{k : v}"). Throws std::logic_error for an empty value.
    std::string ToString() const;
    // As ToString, but an empty value gives kNoValueText.
    std::string ToStringNoExcept() const noexcept;

    static constexpr const char* kNoValueText = "<empty>";

private:
    template <class T>
    friend const T* any_cast(const Any* any) noexcept;
    template <class T>
    friend T* any_cast(Any* any) noexcept;
    std::any value_;
};

// Null for an empty pointer or another kind.
template <class T>
const T* any_cast(const Any* any) noexcept {
    return any ? std::any_cast<T>(&any->value_) : nullptr;
}
template <class T>
T* any_cast(Any* any) noexcept {
    return any ? std::any_cast<T>(&any->value_) : nullptr;
}

// A copy of the value; BadAnyCastException "any_cast" for another kind.
template <class T>
T any_cast(const Any& any) {
    if (auto* value = any_cast<std::decay_t<T>>(&any)) return *value;
    throw BadAnyCastException("any_cast");
}

// The value in place; BadAnyCastException "ref_any_cast" for another kind.
template <class T>
const T& ref_any_cast(const Any& any) {
    if (auto* value = any_cast<T>(&any)) return *value;
    throw BadAnyCastException("ref_any_cast");
}
template <class T>
T& ref_any_cast(Any& any) {
    if (auto* value = any_cast<T>(&any)) return *value;
    throw BadAnyCastException("ref_any_cast");
}

}  // namespace cppmicroservices
