/*
 * Turns a client's list of named properties into a video::DataBuffer and converts single
 * properties between client and device. A frame passes through dimension() three times, then an
 * overflow check, dataProperty() and a size check; only after all of these does its array move
 * into the buffer, so a refused list is left unchanged. Single properties are told apart by
 * run-time type: towards the client they are copied, from the client they are checked and handed
 * on as they are. Failed checks go through require(), which throws ContractFailure.
 */
#include "writer/CoderConverter.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "asyncioplugin/interfaces/ContractFailure.h"
#include "asyncioplugin/kit/device/DeviceProperties.h"
#include "asyncioplugin/kit/device/TPointerProperty.h"
#include "video/DataBuffer.h"

namespace asyncioplugin::kit::device {

// The thirteen value types, made here for devices and clients alike.
#define VY_DEVICE_PROPERTY(T)          \
    template class TScalarProperty<T>; \
    template class TVectorProperty<T>;
VY_DEVICE_PROPERTY(bool)
VY_DEVICE_PROPERTY(std::string)
VY_DEVICE_PROPERTY(std::u16string)
VY_DEVICE_PROPERTY(double)
VY_DEVICE_PROPERTY(float)
VY_DEVICE_PROPERTY(unsigned long)
VY_DEVICE_PROPERTY(long)
VY_DEVICE_PROPERTY(unsigned int)
VY_DEVICE_PROPERTY(int)
VY_DEVICE_PROPERTY(unsigned short)
VY_DEVICE_PROPERTY(short)
VY_DEVICE_PROPERTY(unsigned char)
VY_DEVICE_PROPERTY(signed char)
#undef VY_DEVICE_PROPERTY

}  // namespace asyncioplugin::kit::device

namespace writer {
namespace {

using asyncioplugin::interfaces::ContractFailure;
using asyncioplugin::interfaces::IDataBuffer;
using asyncioplugin::interfaces::IPropertyInfo;
using asyncioplugin::kit::device::TPointerProperty;
using asyncioplugin::kit::device::TScalarProperty;
using asyncioplugin::kit::device::TVectorProperty;

using DimensionProperty = TPointerProperty<double, std::default_delete<double[]>>;
using DataProperty = TPointerProperty<unsigned char, std::default_delete<unsigned char[]>>;

// The condition text comes before the message here, but ContractFailure takes them the other way
// round. The arguments are evaluated before the call, so an expression that relies on an earlier
// check needs its own require() after it.
void require(bool holds, const char* condition, const char* message) {
    if (!holds) throw ContractFailure(message, condition);
}

// A property's usable element count: an array it does not hold has none.
template <typename P>
std::uint64_t elementsOf(const P& property) {
    return property.data ? property.count : 0;
}

std::uint64_t dimension(const CoderPropertyList& list, const char* name) {
    const auto entry = list.find(name);
    require(entry != list.end(), "coderPropertyList.find(name) != coderPropertyList.end()", "Property not found");
    // A null pointer in the list also gives null here and is reported as a type mismatch.
    const auto* property = dynamic_cast<const DimensionProperty*>(entry->second);
    require(property != nullptr, "dynamic_cast<TPointerProperty<double>*>(property) != nullptr",
            "Property type mismatch");
    require(elementsOf(*property) == 1, "property->getCount() == 1", "Expecting a single value for dimension property");
    const double value = property->data[0];
    // The three range checks must come before the cast below, since converting a double that does
    // not fit the integer type is undefined. NaN and the infinities stop at this one.
    require(std::isfinite(value), "std::isfinite(value)", "Expecting a finite value for dimension property");
    require(value >= 0, "value >= 0", "Expecting a non-negative value for dimension property");
    // 2^64: every value below it truncates to an unsigned 64-bit value.
    require(value < 18446744073709551616.0, "value < 2^64", "Dimension property value is too large");
    // Drops the fraction: 2.9 becomes 2, and 0.5 becomes 0. A value of -0.5 was refused above,
    // while -0.0 passes and gives 0.
    return static_cast<std::uint64_t>(value);
}

// The result can be modified although the list is const, because the map holds pointers to
// non-const properties; the caller relies on this to move the array out.
DataProperty& dataProperty(const CoderPropertyList& list) {
    const auto entry = list.find("Data");
    require(entry != list.end(), "coderPropertyList.find(\"Data\") != coderPropertyList.end()",
            "Data property not found");
    auto* property = dynamic_cast<DataProperty*>(entry->second);
    require(property != nullptr, "dynamic_cast<TPointerProperty<unsigned char>*>(property) != nullptr",
            "Unsupported type for Data property");
    return *property;
}

template <typename T>
void* copyScalar(const TScalarProperty<T>& p) {
    // Converted to IPropertyInfo* before it becomes void*, so that the receiver can cast it back
    // to that base; the address of the derived object need not be the same. The copy belongs to
    // the caller, who frees it with destroy().
    return static_cast<IPropertyInfo*>(new TScalarProperty<T>(p.name.c_str(), p.value));
}

template <typename T>
void* copyVector(const TVectorProperty<T>& p) {
    if constexpr (std::is_same_v<T, bool>) {
        // std::vector<bool> has no array to point at, so the flags are spread over bytes first:
        // {false, true} becomes {0, 1}, which the constructor reads back as non-zero is true.
        const std::vector<unsigned char> bytes(p.values.begin(), p.values.end());
        return static_cast<IPropertyInfo*>(new TVectorProperty<bool>(p.name.c_str(), bytes.data(), bytes.size()));
    } else {
        return static_cast<IPropertyInfo*>(new TVectorProperty<T>(p.name.c_str(), p.values.data(), p.values.size()));
    }
}

// The first of Ts whose scalar or vector class property is, copied; null if none.
template <typename... Ts>
void* copyForClient(const IPropertyInfo* property) {
    void* copy = nullptr;
    // Called once for each type in Ts, from left to right. The tag is an empty std::common_type
    // that only carries the type, so no T has to be constructed.
    auto tryType = [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The fold below cannot stop early, so the calls after a match return here.
        if (copy) return;
        if (const auto* s = dynamic_cast<const TScalarProperty<T>*>(property))
            copy = copyScalar(*s);
        else if (const auto* v = dynamic_cast<const TVectorProperty<T>*>(property))
            copy = copyVector(*v);
    };
    (tryType(std::common_type<Ts>{}), ...);
    return copy;
}

template <typename T>
bool isScalarOrVector(const IPropertyInfo* property) {
    return dynamic_cast<const TScalarProperty<T>*>(property) || dynamic_cast<const TVectorProperty<T>*>(property);
}

// Narrower than copyForClient: lists of either string type can go to the client but are refused on
// the way back.
bool acceptedFromClient(const IPropertyInfo* property) {
    // String lists are not taken from the client; single strings are.
    return isScalarOrVector<double>(property) || isScalarOrVector<float>(property) ||
           isScalarOrVector<unsigned long>(property) || isScalarOrVector<long>(property) ||
           isScalarOrVector<unsigned int>(property) || isScalarOrVector<int>(property) ||
           isScalarOrVector<unsigned short>(property) || isScalarOrVector<short>(property) ||
           isScalarOrVector<unsigned char>(property) || isScalarOrVector<signed char>(property) ||
           isScalarOrVector<bool>(property) || dynamic_cast<const TScalarProperty<std::string>*>(property) ||
           dynamic_cast<const TScalarProperty<std::u16string>*>(property);
}

}  // namespace

class CoderConverter : public asyncioplugin::interfaces::converter::IConverter {
public:
    CoderConverter() = default;
    CoderConverter(const CoderConverter&) = delete;
    CoderConverter& operator=(const CoderConverter&) = delete;

    void* convertDataToClient(const IDataBuffer*) const override { writingOnly(); }
    std::size_t getCountDimensionToClient() const override { writingOnly(); }
    IDataBuffer* convertDataFromClient(const void* client) const override;
    std::size_t getCountDimensionFromClient() const override { return 2; }
    void* convertPropertyToClient(const IPropertyInfo* deviceProperty) const override;
    IPropertyInfo* convertPropertyFromClient(const char* name, const void* clientProperty) const override;
    int getPropertyOptions() const override { return 0; }
    void destroy() override { delete this; }

private:
    // Being noreturn, it lets the two client-bound overrides above have no return statement.
    [[noreturn]] static void writingOnly() {
        throw ContractFailure("This converter is only for writing", "direction == writing");
    }
};

IDataBuffer* CoderConverter::convertDataFromClient(const void* client) const {
    // A null list is no contract failure: it gives a null buffer.
    if (client == nullptr) return nullptr;
    const auto& list = *static_cast<const CoderPropertyList*>(client);
    // Map keys are unique, so four entries together with the four lookups by name below mean that
    // the list holds those names and nothing else.
    require(list.size() == 4, "coderPropertyList.size() == 4", "Expecting Height, Width, NumBands, Data");
    const std::uint64_t height = dimension(list, "Height");
    const std::uint64_t width = dimension(list, "Width");
    const std::uint64_t numBands = dimension(list, "NumBands");
    std::uint64_t elements = 0;
    // The second product is skipped if the first overflows. A height and width of 2^32 are
    // therefore refused even when NumBands is 0.
    require(!__builtin_mul_overflow(height, width, &elements) && !__builtin_mul_overflow(elements, numBands, &elements),
            "height * width * numBands < 2^64", "Frame size overflows");
    DataProperty& data = dataProperty(list);
    // A longer array is accepted: for 2 * 3 * 1, 5 elements are refused, while 8 pass and
    // numElements is still 6. A frame of 0 elements passes even without an array.
    require(elementsOf(data) >= elements, "dataProperty->getCount() >= height * width * numBands",
            "Data property holds fewer elements than Height * Width * NumBands");

    // Allocated before the array is moved, so that a failed allocation leaves the client's
    // property whole.
    auto buffer = std::make_unique<video::DataBuffer>();
    buffer->data = std::move(data.data);
    // Moving the array out does not touch the count, which would otherwise still claim the old
    // elements.
    data.count = 0;
    buffer->numElements = elements;
    buffer->height = height;
    buffer->width = width;
    buffer->code = 3;
    buffer->numBands = numBands;
    // The caller owns the buffer, now including the client's array, and frees it with destroy().
    return buffer.release();
}

void* CoderConverter::convertPropertyToClient(const IPropertyInfo* deviceProperty) const {
    void* copy =
        deviceProperty == nullptr
            ? nullptr
            : copyForClient<bool, std::string, std::u16string, double, float, unsigned long, long, unsigned int, int,
                            unsigned short, short, unsigned char, signed char>(deviceProperty);
    // A null property and one of an unsupported class end in the same failure.
    require(copy != nullptr, "supported(deviceProperty)",
            "Unsupported type in CoderConverter::convertPropertyToClient");
    return copy;
}

IPropertyInfo* CoderConverter::convertPropertyFromClient(const char*, const void* clientProperty) const {
    // The pointer must have been an IPropertyInfo* when it became void*; nothing can check that
    // here.
    auto* property = static_cast<IPropertyInfo*>(const_cast<void*>(clientProperty));
    require(property != nullptr && acceptedFromClient(property), "supported(clientProperty)",
            "Unsupported type in CoderConverter::convertPropertyFromClient");
    // This is the client's own object under its own name, not a copy, and the name argument is
    // ignored.
    return property;
}

}  // namespace writer

// C linkage keeps the plain name that dlsym looks up. out must not be null, and it is written only
// once the converter exists.
extern "C" __attribute__((visibility("default"))) int createConverter(
    asyncioplugin::interfaces::converter::IConverter** out) {
    *out = new writer::CoderConverter();
    return 1;
}
