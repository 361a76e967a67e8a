#pragma once
// The abstract base of every manifest reader of the service runtime.

#include <string>

namespace vy::soa::manifest_utils {

class Manifest {
public:
    virtual ~Manifest() = default;
    // Reads the file at path into the object; failures are printed, never
    // thrown (each reader says what it leaves after one).
    virtual void LoadManifest(const std::string& path) = 0;
    // Returns the object to its defaults.
    virtual void Clear() = 0;
};

}  // namespace vy::soa::manifest_utils
