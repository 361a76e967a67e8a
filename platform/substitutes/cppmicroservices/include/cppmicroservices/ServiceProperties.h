#pragma once
// Properties of a service registration, by key.

#include <map>
#include <string>

#include "cppmicroservices/Any.h"
#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices {

using ServiceProperties = std::map<std::string, Any>;

namespace Constants {
constexpr const char* SERVICE_ID = "service.id";
constexpr const char* OBJECTCLASS = "objectclass";
}  // namespace Constants

}  // namespace cppmicroservices
