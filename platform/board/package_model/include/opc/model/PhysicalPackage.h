#pragma once
// The container under a package: named parts and their bytes. The zip
// container of libpackage_zip is one; tests may bring their own.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace opc::model {

class PhysicalPackage {
public:
    using Sink = std::function<void(const unsigned char* data, std::size_t size)>;

    virtual ~PhysicalPackage() = default;
    // Opens the container for reading; throws std::runtime_error with the
    // reason when it is missing, unreadable or malformed.
    virtual void open() = 0;
    // The part names in container order, byte for byte (folders end in "/").
    virtual std::vector<std::string> partNames() const = 0;
    // Hands the part's bytes to sink in pieces; throws std::runtime_error when
    // the part cannot be read whole or its bytes do not match their checksum.
    virtual void readPart(std::size_t index, const Sink& sink) const = 0;
};

}  // namespace opc::model
