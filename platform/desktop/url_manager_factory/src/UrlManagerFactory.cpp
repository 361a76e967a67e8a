/*
 * Makes managers that hold no addresses themselves but ask configuredUrl each time, so existing
 * ones see later changes.
 */
#include "foundation/urlmanager/UrlManagerFactory.h"

namespace foundation::urlmanager {

namespace {
class ConfiguredUrlManager : public UrlManager {
public:
    std::string getUrl(const UrlKey& key) const override { return configuredUrl(key); }
};
}  // namespace

std::unique_ptr<UrlManager> createUrlManager() { return std::make_unique<ConfiguredUrlManager>(); }

}  // namespace foundation::urlmanager
