#pragma once
// Properties of a service registration, by key.

#include <map>
#include <string>

#include "cppmicroservices/Any.h"

namespace cppmicroservices {

using ServiceProperties = std::map<std::string, Any>;
using AnyMap = ServiceProperties;

namespace Constants {
constexpr const char* SERVICE_ID = "service.id";
constexpr const char* OBJECTCLASS = "objectclass";
}  // namespace Constants

}  // namespace cppmicroservices
