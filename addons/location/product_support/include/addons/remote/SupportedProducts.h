#pragma once
// The products that can take part in remote add-on installation, as the
// resources registered at the extension point
// "trelvo.remote.supportedProducts" list them.
//
//   auto names = addons::remote::supportedproducts::getSupportedProducts(
//       addons::remote::supportedproducts::SupportLevel::AllResources);
//
// Each resource's content is an object: the member names of its "partial"
// object (in byte order) and then the texts of its "full" array are
// gathered, resource by resource, duplicates kept. A resource whose
// "partial" or "full" cannot be read is logged at level 16 and gathering
// goes on with what follows. The product's own registrations folder is
// handed to the framework once per process; every call asks it afresh.
// Without the framework service: std::runtime_error "Unable to retrieve
// ExtensionPointsFramework service object for user-eventmgr".

#include <cstdint>
#include <string>
#include <vector>

namespace addons::remote::supportedproducts {

enum SupportLevel : std::int32_t {
    AllResources = 0,
    // Only the "partial" names of the first resource.
    FirstPartialOnly = 1,
};

std::vector<std::string> getSupportedProducts(SupportLevel level);

}  // namespace addons::remote::supportedproducts
