/*
 * Returns either an outcome or an error to the caller, so that a failure travels as an ordinary
 * return value and becomes an exception only on request. The primary template keeps both
 * alternatives in one variant and sends its throwing accessors through the private checked
 * helpers; the void form needs just an optional error. Ask HasValue() first: reading the side that
 * is absent throws ResultException, while ValueOrThrow() lets the stored error choose the
 * exception.
 */
#pragma once
// A value of type T or an ErrorCode, never both.

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <ara/core/error_code.h>
#include <ara/core/exception.h>

namespace ara::core {

template <typename T, typename E = ErrorCode>
class [[nodiscard]] Result {
    // With equal types the value and error constructors would have the same signature, and nothing
    // could tell success from failure.
    static_assert(!std::is_same_v<std::decay_t<T>, std::decay_t<E>>, "value and error types must differ");

public:
    using value_type = T;
    using error_type = E;

    // The constructors are implicit, so a function can return a plain T or E. The index picks the
    // alternative by position instead of leaving the choice to a conversion.
    Result(const T& t) : data_(std::in_place_index<0>, t) {}
    Result(T&& t) : data_(std::in_place_index<0>, std::move(t)) {}
    Result(const E& e) : data_(std::in_place_index<1>, e) {}
    Result(E&& e) : data_(std::in_place_index<1>, std::move(e)) {}

    static Result FromValue(const T& t) { return Result(t); }
    static Result FromValue(T&& t) { return Result(std::move(t)); }
    // Builds the T from the arguments, then moves it in. A non-const lvalue T also lands here, as
    // a closer match than const T&, and is copied first.
    template <typename... Args>
    static Result FromValue(Args&&... args) {
        return Result(T(std::forward<Args>(args)...));
    }
    static Result FromError(const E& e) { return Result(e); }
    static Result FromError(E&& e) { return Result(std::move(e)); }
    template <typename... Args>
    static Result FromError(Args&&... args) {
        return Result(E(std::forward<Args>(args)...));
    }

    bool HasValue() const noexcept { return data_.index() == 0; }
    explicit operator bool() const noexcept { return HasValue(); }

    const T& Value() const& { return *checkedValue(); }
    T& Value() & { return *checkedValue(); }
    // Hands out a reference into this Result, so move from it before the Result is gone.
    // HasValue() stays true afterwards.
    T&& Value() && { return std::move(*checkedValue()); }
    const T& operator*() const& { return Value(); }
    T& operator*() & { return Value(); }
    T&& operator*() && { return std::move(*this).Value(); }
    const T* operator->() const { return checkedValue(); }
    T* operator->() { return checkedValue(); }

    const E& Error() const& { return *checkedError(); }
    E&& Error() && { return std::move(*checkedError()); }

    template <typename U>
    T ValueOr(U&& defaultValue) const& {
        // The default is converted to T only on failure, though the caller has evaluated its
        // expression either way.
        return HasValue() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(defaultValue));
    }
    template <typename U>
    T ValueOr(U&& defaultValue) && {
        return HasValue() ? std::move(std::get<0>(data_)) : static_cast<T>(std::forward<U>(defaultValue));
    }

    // The value, or the error thrown as its domain's exception.
    const T& ValueOrThrow() const& {
        if (!HasValue()) std::get<1>(data_).ThrowAsException();
        return std::get<0>(data_);
    }
    T ValueOrThrow() && {
        if (!HasValue()) std::get<1>(data_).ThrowAsException();
        // Returns by value, unlike Value() on an rvalue, so the outcome outlives a temporary
        // Result.
        return std::move(std::get<0>(data_));
    }

private:
    const T* checkedValue() const {
        if (!HasValue()) throw ResultException("Value invalid for Result");
        return &std::get<0>(data_);
    }
    T* checkedValue() {
        if (!HasValue()) throw ResultException("Value invalid for Result");
        return &std::get<0>(data_);
    }
    const E* checkedError() const {
        if (HasValue()) throw ResultException("Error invalid for Result");
        return &std::get<1>(data_);
    }
    E* checkedError() {
        if (HasValue()) throw ResultException("Error invalid for Result");
        return &std::get<1>(data_);
    }

    // Index 0 is the value and index 1 the error; HasValue() and each std::get depend on this
    // order.
    std::variant<T, E> data_;
};

// A result without a value: it holds nothing when it succeeds.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    // Default construction means success, which is what lets a function end with "return {};".
    Result() noexcept = default;
    Result(const E& e) : error_(e) {}
    Result(E&& e) : error_(std::move(e)) {}

    static Result FromValue() { return Result(); }
    static Result FromError(const E& e) { return Result(e); }
    static Result FromError(E&& e) { return Result(std::move(e)); }
    template <typename... Args>
    static Result FromError(Args&&... args) {
        return Result(E(std::forward<Args>(args)...));
    }

    bool HasValue() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return HasValue(); }

    // Has nothing to return; calling it only asserts success.
    void Value() const {
        if (error_) throw ResultException("Value invalid for Result");
    }
    const E& Error() const& {
        if (!error_) throw ResultException("Error invalid for Result");
        return *error_;
    }
    E&& Error() && {
        if (!error_) throw ResultException("Error invalid for Result");
        return std::move(*error_);
    }
    void ValueOrThrow() const {
        if (error_) error_->ThrowAsException();
    }

private:
    // Empty means success, so assigning a successful result over a failed one drops the error.
    std::optional<E> error_;
};

}  // namespace ara::core
