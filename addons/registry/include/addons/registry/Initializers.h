#pragma once
// The two initializers that keep the registration framework's "addons_core"
// resources of the suite's installed products and support packages in step
// with what the installer reports. Each runs its full registration on a
// named ordered work queue ("ProductsInit", "SupportPackages").
//
//   auto products = std::make_shared<addons::registry::ProductsInitializer>();
//   products->validateAndRegisterAsync();   // validation here, registration on the worker
//   ...
//   products->shutdown();                   // drops tasks not yet started
//
// Items are keyed by base code and registered, enabled, under the path made
// from it. When the installer cannot be read, the pass is skipped: what is
// registered stays (a failed read never counts as "nothing installed").
// Failures are logged at level 16 ("Exception caught: ...") and swallowed,
// except where said.

#include <memory>
#include <mutex>

#include "OrderedWorkQueue.h"
#include "addons/AddOnManagementMetadata.h"
#include "fl/ustring.h"
#include "install/engine/Engine.h"

namespace addons::registry {

class ProductsAndSupportPackagesInitializerInterface {
public:
    virtual void addInstalledQvAddOnsToRegFwk() const = 0;
    virtual ~ProductsAndSupportPackagesInitializerInterface() = default;
    virtual void initializeAsynchronously() = 0;
    virtual void addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version) = 0;
    virtual void removeAddOnFromRegFwk(const fl::ustring& identifier, const fl::ustring& version) = 0;
    virtual void validateQVAddOnsInRegFwkCache() const = 0;
    virtual void validateAndRegisterAsync() {
        validateQVAddOnsInRegFwkCache();
        initializeAsynchronously();
    }
    virtual void shutdown() = 0;
    virtual void performRegistration() = 0;
};

class ProductsInitializer : public ProductsAndSupportPackagesInitializerInterface {
public:
    ProductsInitializer();
    ~ProductsInitializer() override;

    void addInstalledQvAddOnsToRegFwk() const override;
    void addInstalledQvAddOnsToRegFwk(install::engine::InstalledProducts installed) const;
    void initializeAsynchronously() override;
    void addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version) override;
    void removeAddOnFromRegFwk(const fl::ustring& identifier, const fl::ustring& version) override;
    void validateQVAddOnsInRegFwkCache() const override;
    void validateQVAddOnsInRegFwkCache(const install::engine::InstalledProducts& installed) const;
    // The installer is asked once for both steps.
    void validateAndRegisterAsync() override;
    void shutdown() override;
    void performRegistration() override;
    std::shared_ptr<OrderedWorkQueue> ensureQueue();

private:
    std::mutex workQueueMutex;
    std::shared_ptr<OrderedWorkQueue> workQueue;
    bool isShutDown = false;
};

class SupportPackagesInitializer : public ProductsAndSupportPackagesInitializerInterface {
public:
    SupportPackagesInitializer();
    ~SupportPackagesInitializer() override;

    void addInstalledQvAddOnsToRegFwk() const override;
    void addInstalledQvAddOnsToRegFwk(install::engine::InstalledProducts installed) const;
    void initializeAsynchronously() override;
    void addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version) override;
    // Registers the record's form under the identifier's path, enabled; the
    // version is not consulted and failures reach the caller.
    void addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version, AddOnManagementMetadata record);
    void removeAddOnFromRegFwk(const fl::ustring& identifier, const fl::ustring& version) override;
    // Support packages are never dropped by validation.
    void validateQVAddOnsInRegFwkCache() const override {}
    void shutdown() override;
    void performRegistration() override;
    std::shared_ptr<OrderedWorkQueue> ensureQueue();

private:
    std::mutex workQueueMutex;
    std::shared_ptr<OrderedWorkQueue> workQueue;
    bool isShutDown = false;
};

}  // namespace addons::registry
