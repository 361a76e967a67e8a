#pragma once
// The add-on registry's listener in the registration framework. When one
// of the suite's products or support packages is enabled and the
// framework's "addons_core" record of it has no extension metadata, the
// add-on is removed and added again through its initializer so that its
// extension metadata is read anew. Records are cached by identifier; the
// cache is primed on first use and dropped after each re-registration.
//
// The framework calls it on its own threads; the cache is guarded by one
// mutex, and the initializers are called without holding it.

#include <boost/optional.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "addons/AddOnManagementMetadata.h"
#include "addons/registry/Initializers.h"
#include "regpointapi/RegistrationPoint.h"

namespace addons::registry {

class QvAddOnsRegistrationPoint : public regpointapi::RegistrationPoint {
public:
    using Cache = std::unordered_map<std::string, AddOnManagementMetadata>;

    // Throws std::invalid_argument "Initializers cannot be null".
    QvAddOnsRegistrationPoint(std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> products,
                              std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> supportPackages);
    ~QvAddOnsRegistrationPoint() override;

    void registered(const regfwkdatastructures::ResourceInformation&) override {}
    void unregistered(const regfwkdatastructures::ResourceInformation&) override {}
    // Never throws: failures are logged at level 16.
    void enabled(const regfwkdatastructures::ResourceInformation& resource) override;
    void disabled(const regfwkdatastructures::ResourceInformation&) override {}
    // Logs the resource's extension metadata; a value that is not an object
    // throws the JSON conversion error, a resource without metadata is
    // logged and not read.
    void updated(const regfwkdatastructures::ResourceInformation& resource) override;
    void initialListReceived(const std::vector<regfwkdatastructures::ResourceInformation>&) override {}

    // Whether the folder's resources hold "addon_core.xml" or "tvpackage.json".
    bool folderContainsAddOnCoreMetadata(const regfwkdatastructures::ResourceInformation& resource) const;
    // The cache, primed when absent; the caller holds the cache mutex.
    Cache& ensureAddOnsCoreCachePrimed();
    void invalidateAddOnsCoreCache();

private:
    std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> products_;
    std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> supportPackages_;
    std::mutex cacheMutex_;
    boost::optional<Cache> cache_;
};

// The object of the resource's first metadata entry; the JSON conversion
// error for another kind of value.
foundation::json::Object getExtensionsMetadata(const regfwkdatastructures::ResourceInformation& resource);

}  // namespace addons::registry
