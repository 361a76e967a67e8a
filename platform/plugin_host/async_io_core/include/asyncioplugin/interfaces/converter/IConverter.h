#pragma once
// A converter plug-in between a device of the kit and the client (generated
// code): data and properties in both directions. A plug-in exports an entry
// point that creates one; the host owns it and releases it with destroy().
// The order of the virtual operations is part of the kit's binary interface.
//
// A call the converter does not support, or one whose arguments break its
// contract, raises asyncioplugin::interfaces::ContractFailure.

#include <cstddef>

#include "asyncioplugin/interfaces/IDataBuffer.h"
#include "asyncioplugin/interfaces/IPropertyInfo.h"

namespace asyncioplugin::interfaces::converter {

class IConverter {
public:
    // Device data for the client, owned by the client.
    virtual void* convertDataToClient(const IDataBuffer* buffer) const = 0;
    virtual std::size_t getCountDimensionToClient() const = 0;
    // Client data for the device, owned by the device (released with its destroy()).
    virtual IDataBuffer* convertDataFromClient(const void* client) const = 0;
    virtual std::size_t getCountDimensionFromClient() const = 0;
    // A device property for the client, returned as an IPropertyInfo* the
    // client owns and releases with its destroy().
    virtual void* convertPropertyToClient(const IPropertyInfo* deviceProperty) const = 0;
    // A client property (an IPropertyInfo*) for the device.
    virtual IPropertyInfo* convertPropertyFromClient(const char* name, const void* clientProperty) const = 0;
    virtual int getPropertyOptions() const = 0;
    // Deletes the converter.
    virtual void destroy() = 0;
    virtual ~IConverter() = default;
};

}  // namespace asyncioplugin::interfaces::converter
