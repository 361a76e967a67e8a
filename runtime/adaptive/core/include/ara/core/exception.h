#pragma once
// Exceptions that carry errors of the adaptive bindings.

#include <exception>

#include <ara/core/error_code.h>

namespace ara::core {

class Exception : public std::exception {
public:
    explicit Exception(ErrorCode err) noexcept : error_code_(err) {}
    ~Exception() override = default;

    // Always the same text: the specific one is the domain's message of Error().
    const char* what() const noexcept override { return "Adaptive Platform Exception"; }
    const ErrorCode& Error() const noexcept { return error_code_; }

private:
    ErrorCode error_code_;
};

// Thrown when the value of a failed result (or the error of a good one) is taken.
class ResultException : public std::exception {
public:
    explicit ResultException(const char* text) noexcept : text_(text) {}
    ~ResultException() override = default;
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;  // a literal, not owned
};

}  // namespace ara::core
