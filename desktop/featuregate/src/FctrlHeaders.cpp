/*
 * Turns a manifest entry into plain control names and reports names that the feature library could
 * not resolve.
 */
#include "FctrlHeaders.h"

namespace cppms {

std::vector<std::string> readHeaderList(const cppmicroservices::AnyMap& headers, const std::string& key) {
    // Kept in a named variable because the loop below walks a reference into it; a temporary would
    // be gone before the first element.
    const cppmicroservices::Any value = headers.AtCompoundKey(key, std::vector<cppmicroservices::Any>{});
    std::vector<std::string> names;
    for (const auto& element : cppmicroservices::ref_any_cast<std::vector<cppmicroservices::Any>>(value))
        names.push_back(cppmicroservices::any_cast<std::string>(element));
    return names;
}

void validateFctrl(std::string name, std::unique_ptr<foundation::feature::IFeature>& fctrl, LogCallback log) {
    if (!fctrl && log) log("Nonexistent fctrl: Invalid fctrl(" + name + ") -- treating as off");
}

}  // namespace cppms
