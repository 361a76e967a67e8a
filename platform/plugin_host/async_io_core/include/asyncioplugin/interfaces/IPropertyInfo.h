#pragma once
// A named, typed property object of the kit: device settings and values
// passed between a device, its converter plug-in and the client. Objects
// cross plug-in boundaries and are told apart by their run-time type, so
// the order of the virtual operations is part of the kit's binary interface.

namespace asyncioplugin::interfaces {

class IPropertyInfo {
public:
    // NUL-terminated 8-bit name, valid while the property lives.
    virtual const char* getName() const = 0;
    // Reserved by the kit; the property classes of this system answer 0.
    virtual int getAttributes() const = 0;
    // Deletes the object; properties handed across a boundary are released
    // only through it.
    virtual void destroy() = 0;
    virtual ~IPropertyInfo() = default;
};

}  // namespace asyncioplugin::interfaces
