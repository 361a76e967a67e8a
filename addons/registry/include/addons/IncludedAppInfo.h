#pragma once
// One app that an add-on includes, as the add-on record reports it.

#include <string>

namespace addons {

struct IncludedAppInfo {
    std::string appIdentifier;
    std::string appName;
};

}  // namespace addons
