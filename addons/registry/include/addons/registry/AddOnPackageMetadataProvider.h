#pragma once
// Records of the add-ons that the package manager installed, built from the
// package registry, the package's "resources/extensions.json" and its folder.
//
//   auto records = addons::registry::addOnPackageMetadataProvider::getInstalledAddOnPackageMetadatas();
//
// A package's identifier is the lower-case text of its component's unique
// id, its version the component's semantic version. The lists log a package
// that fails (at level 16) and go on with the next one; a package whose
// metadata has no location is such a failure. Bad extension metadata never
// fails a record: it is logged at level 512 and the record keeps what was
// set before.

#include <memory>
#include <string>
#include <vector>

#include "Corvantis/PackageRegistry/PackageRegistry.h"
#include "addons/AddOnManagementMetadata.h"

namespace addons::registry {

namespace data_structures {
struct AddOnPackageMetadataAndStates {
    AddOnManagementMetadata metadata;
    bool enabled = false;  // the package's state is 0
};
}  // namespace data_structures

namespace addOnPackageMetadataProvider {

using Corvantis::PackageRegistry::IPackage;
using Corvantis::PackageRegistry::IPackageRegistrar;
using Corvantis::PackageRegistry::IPackageRegistry;
using Corvantis::TrelvoComponents::ComponentIdentifier;

// One package's record; failures of the package registry (and a package
// without location) propagate.
AddOnManagementMetadata getInstalledAddOnPackageMetadataForPackage(const std::shared_ptr<const IPackage>& package);

// The record of the installed package with exactly that identifier and
// version. Any miss or failure throws addons::AddOnsRegistryException
// "Failed to retrieve installed add-on package metadata for identifier: <id>
// and version: <version>".
AddOnManagementMetadata getInstalledAddOnPackageMetadataUsingPackageRegistrar(
    const std::string& identifier, const std::string& version, const std::shared_ptr<IPackageRegistrar>& registrar);
AddOnManagementMetadata getInstalledAddOnPackageMetadata(const std::string& identifier, const std::string& version);

std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadataForComponentIdentifiersUsingPackageRegistryPtr(
    const std::vector<ComponentIdentifier>& identifiers, const std::shared_ptr<IPackageRegistry>& registry);

// Every installed package, in the registry's order; a failure of the
// registry itself gives the records gathered so far.
std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadatasUsingPackageRegistrar(
    const std::shared_ptr<IPackageRegistrar>& registrar);
std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadatas();

std::vector<data_structures::AddOnPackageMetadataAndStates>
getInstalledAddOnPackageMetadatasAndStatesUsingPackageRegistrar(const std::shared_ptr<IPackageRegistrar>& registrar);
std::vector<data_structures::AddOnPackageMetadataAndStates> getInstalledAddOnPackageMetadatasAndStates();

}  // namespace addOnPackageMetadataProvider
}  // namespace addons::registry
