#pragma once
// The feature-control vocabulary of bundle manifests: lists of control names
// below "qv_fctrl", and the check every name goes through.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cppmicroservices/AnyMap.h>
#include <foundation/feature/FeatureFlags.h>

namespace cppms {

using LogCallback = std::function<void(const std::string&)>;

constexpr const char* kServiceFctrls = "qv_fctrl.service";
constexpr const char* kBundleFctrls = "qv_fctrl.bundle";
constexpr const char* kComponentFctrls = "qv_fctrl.component";
constexpr const char* kAutostart = "qv_fctrl.autostart";

// The strings at the compound key, in manifest order; empty when absent.
// cppmicroservices::BadAnyCastException "ref_any_cast" when the value is not
// a list, "any_cast" at the first element that is not a string.
std::vector<std::string> readHeaderList(const cppmicroservices::AnyMap& headers, const std::string& key);

// Logs "Nonexistent fctrl: Invalid fctrl(NAME) -- treating as off" when the
// feature library knows no such control (an empty pointer); otherwise nothing.
void validateFctrl(std::string name, std::unique_ptr<foundation::feature::IFeature>& fctrl, LogCallback log);

}  // namespace cppms
