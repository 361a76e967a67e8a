#pragma once
// Registering and removing the suite's own add-ons, which have no
// resources folder, in the registration framework.
//
// Each call looks the framework up ("(user-eventmgr=true)") and throws
// std::runtime_error "Unable to retrieve ExtensionPointsFramework service
// object for user-eventmgr" when there is none; the framework's own
// failures pass through.

#include "fl/filesystem/path.h"
#include "foundation/json/Value.h"
#include "regfwkdatastructures/Resources.h"

namespace addons::registry::utils {

void addResourceMetadata(const fl::filesystem::upath& folder, const foundation::json::Object& metadata,
                         regfwkdatastructures::ResourceState state);
void unregisterAddOnWithNoresourcesFolder(const fl::filesystem::upath& folder);

}  // namespace addons::registry::utils
