#pragma once
// Bringing the registered products in line with the products supported for
// remote use, for the connector's life cycle.
//
//   auto registration = std::make_shared<addons::registry::RemoteProductsRegistrationImpl>(workerService);
//   addons::registry::remote::registerUsableProducts(registration);
//
// Every registered product whose identifier is the base code of a supported
// product is registered again, enabled and without uninstalling; every other
// registered product is unregistered; other add-ons are left alone. Nothing
// is caught: the first failure (no framework service, metadata that is not
// an object, an unknown feature name) ends the run, products handled before
// it keeping their new state.

#include <memory>
#include <string>
#include <vector>

#include "connector/worker/WorkerService.h"

namespace addons::registry {

class RemoteProductsRegistration {
public:
    virtual ~RemoteProductsRegistration() {}
    virtual std::vector<std::string> getSupportedProducts() = 0;
};

class RemoteProductsRegistrationImpl : public RemoteProductsRegistration {
public:
    explicit RemoteProductsRegistrationImpl(connector::worker::WorkerService::Ptr workerService);
    // The feature names supported for remote use at level 0.
    std::vector<std::string> getSupportedProducts() override;

private:
    connector::worker::WorkerService::Ptr workerService_;
};

namespace remote {
void registerUsableProducts(std::shared_ptr<RemoteProductsRegistration> registration);
}  // namespace remote

}  // namespace addons::registry
