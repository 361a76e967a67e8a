#pragma once
// Properties of a service registration, by key.

#include <map>
#include <string>

#include "cppmicroservices/Any.h"

namespace cppmicroservices {

using ServiceProperties = std::map<std::string, Any>;

// Properties that may nest: a value can be a map of its own.
//
//     AnyMap config{{"storage", AnyMap{{"root", std::string("/var/x")}}}};
//     config.AtCompoundKey("storage.root").ToString();  // "/var/x"
class AnyMap : public std::map<std::string, Any> {
public:
    using std::map<std::string, Any>::map;
    AnyMap() = default;

    // The value under a dotted key, each part but the last naming a nested
    // map; std::out_of_range when a part is missing or is not a map.
    const Any& AtCompoundKey(const std::string& key) const;
};

namespace Constants {
constexpr const char* SERVICE_ID = "service.id";
constexpr const char* OBJECTCLASS = "objectclass";
}  // namespace Constants

}  // namespace cppmicroservices
