#pragma once
// A property that owns an array of values, made on the client side (for
// example a frame's dimensions and its bytes) and read by converters. The
// members are read across plug-in boundaries: their order is fixed.
//
//   auto bytes = std::make_unique<unsigned char[]>(n);
//   asyncioplugin::kit::device::TPointerProperty<unsigned char> data("Data", std::move(bytes), n);
//
// A null name text throws std::logic_error; nothing is made.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "asyncioplugin/interfaces/IPropertyInfo.h"

namespace asyncioplugin::kit::device {

template <typename T, typename Deleter = std::default_delete<T[]>>
class TPointerProperty : public asyncioplugin::interfaces::IPropertyInfo {
public:
    TPointerProperty(const char* nameText, std::unique_ptr<T[], Deleter> array, std::uint64_t elementCount)
        : name(nameText), data(std::move(array)), count(elementCount) {}

    const char* getName() const override { return name.c_str(); }
    int getAttributes() const override { return 0; }
    void destroy() override { delete this; }
    // The number of elements data holds; a reader takes no more from it.
    std::uint64_t getCount() const { return count; }

    std::string name;
    std::unique_ptr<T[], Deleter> data;
    std::uint64_t count;
};

}  // namespace asyncioplugin::kit::device
