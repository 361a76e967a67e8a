/*
 * Turns a typed value object of the property tree into text. EncodeValue dispatches on the type
 * name: structures recurse into it for their members, arrays either encode structures one after
 * another or pack their numbers into one block, and scalars convert directly. Numeric data and
 * single booleans end in EncodeScalarBytes, which adds Base64 and the byte-order character;
 * boolean arrays bypass it. Conversion errors of the tree pass through to the caller, so no
 * partial text is returned.
 */
#include "EncodedManifestValue.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <vy/soa/utils/Base64Helper.h>
#include <vy/soa/utils/EndianHelper.h>

namespace ara::manifestreader::internal {

using vy::soa::utils::Base64Helper;
using vy::soa::utils::EndianHelper;

namespace {

// Encodes the value in the host's own byte layout, which is why the byte-order character has to
// travel with the text.
template <typename T>
std::string encodeScalar(const ptree& valueNode) {
    const T v = valueNode.get_value<T>();
    return EncodeScalarBytes(&v, sizeof v);
}

std::string encodeBool(const ptree& valueNode) {
    // Normalised to one byte of 0 or 1, so the text does not depend on how the compiler stores a
    // bool.
    const unsigned char byte = valueNode.get_value<bool>() ? 1 : 0;
    return EncodeScalarBytes(&byte, 1);
}

// The scalar encoding of the "Value" of an object of a scalar type; the
// empty text for any other type (whose "Value" is then not looked at).
std::string encodeScalarOfType(const std::string& type, const ptree& object) {
    const auto value = [&object]() -> const ptree& { return object.get_child("Value"); };
    if (type == "bool") return encodeBool(value());
    if (type == "int8_t") return encodeScalar<std::int8_t>(value());
    if (type == "uint8_t") return encodeScalar<std::uint8_t>(value());
    if (type == "int16_t") return encodeScalar<std::int16_t>(value());
    if (type == "uint16_t") return encodeScalar<std::uint16_t>(value());
    if (type == "int32_t") return encodeScalar<std::int32_t>(value());
    if (type == "uint32_t") return encodeScalar<std::uint32_t>(value());
    if (type == "float") return encodeScalar<float>(value());
    if (type == "int64_t") return encodeScalar<std::int64_t>(value());
    if (type == "uint64_t") return encodeScalar<std::uint64_t>(value());
    if (type == "double") return encodeScalar<double>(value());
    return std::string();
}

// The "#UTL" logger is only made when there is something to say.
template <typename T>
void warnIfCountTooLarge(std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) WarnIfCountExceedsUint32(UtlLogger<T>(), count);
}

template <typename T>
std::string encodeNumericElements(const ptree& elements) {
    std::vector<T> items;
    items.reserve(elements.size());
    for (const auto& child : elements) items.push_back(child.second.get_value<T>());
    warnIfCountTooLarge<T>(items.size());
    // All elements share one Base64 block and one byte-order character. The uint8_t elements 1, 2,
    // 3 become the bytes 01 02 03, hence "AQID" followed by 'l' on a little-endian host.
    return EncodeScalarBytes(items.data(), items.size() * sizeof(T));
}

// One character per element with neither Base64 nor a byte-order character: true, false, true
// gives "101". The numeric path would not work here, since std::vector<bool> offers no contiguous
// data().
std::string encodeBoolElements(const ptree& elements) {
    std::string out;
    out.reserve(elements.size());
    for (const auto& child : elements) out.push_back(child.second.get_value<bool>() ? '1' : '0');
    warnIfCountTooLarge<bool>(out.size());
    return out;
}

}  // namespace

std::string EncodeScalarBytes(const void* bytes, std::size_t count) {
    std::string out;
    // Rounds the bit count up to whole 6-bit digits and adds one for the byte-order character: 4
    // bytes give (32 + 5) / 6 + 1 = 7. It is only a capacity hint, so a longer encoding merely
    // makes the string grow.
    out.reserve((8 * count + 5) / 6 + 1);
    out += Base64Helper::encode(static_cast<const unsigned char*>(bytes), count);
    out.push_back(EndianHelper::GetEndianness());
    return out;
}

std::string EncodeValue(const ptree& value, const std::string& valueType) {
    if (valueType == "struct") return EncodeStruct(value);
    if (valueType == "array") return EncodeArray(value);
    return encodeScalarOfType(valueType, value);
}

// Joins the members in document order without names, separators or counts, so a reader must
// already know the layout. Nested structures recurse through EncodeValue; for trees built by
// Manifest the depth is bounded by its nesting check.
std::string EncodeStruct(const ptree& value) {
    std::string out;
    for (const auto& member : value.get_child("Value")) {
        out += EncodeValue(member.second, member.second.get<std::string>("ValueType"));
    }
    return out;
}

std::string EncodeArray(const ptree& value) {
    const std::string baseType = value.get<std::string>("ValueBaseType");
    if (baseType == "struct") {
        std::string out;
        // Elements go straight to EncodeStruct, so a "ValueType" on the element itself is not
        // read, but its "Value" must exist.
        for (const auto& element : value.get_child("Value")) out += EncodeStruct(element.second);
        return out;
    }
    if (baseType == "bool") return encodeBoolElements(value.get_child("Value"));
    if (baseType == "int8_t") return encodeNumericElements<std::int8_t>(value.get_child("Value"));
    if (baseType == "uint8_t") return encodeNumericElements<std::uint8_t>(value.get_child("Value"));
    if (baseType == "int16_t") return encodeNumericElements<std::int16_t>(value.get_child("Value"));
    if (baseType == "uint16_t") return encodeNumericElements<std::uint16_t>(value.get_child("Value"));
    if (baseType == "int32_t") return encodeNumericElements<std::int32_t>(value.get_child("Value"));
    if (baseType == "uint32_t") return encodeNumericElements<std::uint32_t>(value.get_child("Value"));
    if (baseType == "float") return encodeNumericElements<float>(value.get_child("Value"));
    if (baseType == "int64_t") return encodeNumericElements<std::int64_t>(value.get_child("Value"));
    if (baseType == "uint64_t") return encodeNumericElements<std::uint64_t>(value.get_child("Value"));
    if (baseType == "double") return encodeNumericElements<double>(value.get_child("Value"));
    // A base type not listed above, "array" included, gives empty text without "Value" being
    // looked at.
    return std::string();
}

void WarnIfCountExceedsUint32(vy::soa::log::Logger& logger, std::size_t count) {
    // Repeats the template's test because the header also lets this function be called directly. A
    // count of 4294967295 stays silent; 4294967296 is the first one reported.
    if (count <= std::numeric_limits<std::uint32_t>::max()) return;
    if (logger.IsEnabled(vy::soa::log::LogLevel::Error)) {
        logger.LogError() << "Warning: vector size " << static_cast<unsigned long>(count)
                          << " exceeds uint32_t max; data will be truncated";
    }
}

}  // namespace ara::manifestreader::internal
