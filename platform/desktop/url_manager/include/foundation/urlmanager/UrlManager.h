#pragma once
// Addresses of the product's web services by key, from the configuration
// the host (or a test) sets.
//
//   foundation::urlmanager::setConfiguredUrl(foundation::urlmanager::ADD_ONS, "https://127.0.0.1:8443/addons");
//   foundation::urlmanager::createUrlManager()->getUrl(foundation::urlmanager::ADD_ONS);

#include <string>

namespace foundation::urlmanager {

using UrlKey = std::string;
// The add-ons web service.
extern const UrlKey ADD_ONS;

class UrlManager {
public:
    virtual ~UrlManager() = default;
    // The configured address; "" for a key without one.
    virtual std::string getUrl(const UrlKey& key) const = 0;
};

// Sets (or, with "", clears) the address of a key for every manager; safe
// from any thread.
void setConfiguredUrl(const UrlKey& key, const std::string& address);
std::string configuredUrl(const UrlKey& key);

}  // namespace foundation::urlmanager
