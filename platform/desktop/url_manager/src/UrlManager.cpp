/*
 * Holds the process-wide table of service addresses, created on first use and guarded by its own
 * mutex. An empty address is not stored but removes the key, so a cleared key and one never set
 * look alike to configuredUrl.
 */
#include "foundation/urlmanager/UrlManager.h"

#include <map>
#include <mutex>

namespace foundation::urlmanager {

const UrlKey ADD_ONS = "ADD_ONS";

namespace {
struct Configuration {
    std::mutex mutex;
    std::map<UrlKey, std::string> urls;
};
Configuration& configuration() {
    static Configuration c;
    return c;
}
}  // namespace

void setConfiguredUrl(const UrlKey& key, const std::string& address) {
    auto& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (address.empty())
        c.urls.erase(key);
    else
        c.urls[key] = address;
}

std::string configuredUrl(const UrlKey& key) {
    auto& c = configuration();
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.urls.find(key);
    return it == c.urls.end() ? std::string() : it->second;
}

}  // namespace foundation::urlmanager
