#pragma once
// Interfaces shared by the test bundles and the tests that load them.

#include <string>

namespace cppmicroservices::test {

struct Greeter {
    virtual ~Greeter() = default;
    virtual std::string greet() const = 0;
};

// Registered by each instance of the configured component; says which record it came from.
struct ConfiguredService {
    virtual ~ConfiguredService() = default;
    virtual std::string pid() const = 0;
    virtual int modifications() const = 0;
};

// Registered by the component that needs three services.
struct Consumer {
    virtual ~Consumer() = default;
    virtual bool hasAll() const = 0;
};

}  // namespace cppmicroservices::test
