#pragma once
// Encoders of typed persistency-manifest values into their text form.
// Every encoder throws the tree's errors on a missing or unconvertible node.

#include <cstddef>
#include <string>

// The tree's value translation returns an empty optional on failure; with the
// sanitizers GCC takes its unset payload for a use of uninitialised memory.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/property_tree/ptree.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <vy/soa/log/Logger.h>

namespace ara::manifestreader::internal {

using boost::property_tree::ptree;

// Base64 of the bytes followed by the host byte-order character.
std::string EncodeScalarBytes(const void* bytes, std::size_t count);

// A value object's encoding by its "ValueType"; an unknown type gives "".
std::string EncodeValue(const ptree& value, const std::string& valueType);
std::string EncodeStruct(const ptree& value);
std::string EncodeArray(const ptree& value);

// The "#UTL" logger, one reference per element type, created on first need.
template <typename T>
vy::soa::log::Logger& UtlLogger() {
    static vy::soa::log::Logger& logger = vy::soa::log::CreateLogger("#UTL", "");
    return logger;
}

// Warns when an array has more elements than a 32-bit count can say; the
// caller still encodes all of them.
void WarnIfCountExceedsUint32(vy::soa::log::Logger& logger, std::size_t count);

}  // namespace ara::manifestreader::internal
