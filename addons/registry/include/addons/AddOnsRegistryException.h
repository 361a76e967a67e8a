#pragma once
// The add-on registry's own error: a look-up that missed, a metadata form
// that could not be read. Callers outside the registry see a std::exception.

#include <exception>
#include <string>

namespace addons {

class AddOnsRegistryException : public std::exception {
public:
    explicit AddOnsRegistryException(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace addons
