#pragma once
// Data handed to a device by a converter plug-in. The order of the virtual
// operations is part of the kit's binary interface.

#include <cstdint>

namespace asyncioplugin::interfaces {

class IDataBuffer {
public:
    // The number of frames (or records) held.
    virtual std::uint64_t getCount() const = 0;
    // Deletes the buffer; the receiving device releases it only through it.
    virtual void destroy() = 0;
    virtual ~IDataBuffer() = default;
};

}  // namespace asyncioplugin::interfaces
