#pragma once
// The package manager's registry of installed packages, one registrar per
// engine-instance index.
//
//   auto registrar = Corvantis::PackageRegistry::GetPackageRegistrar(index);
//   auto registry = registrar->GetPackageRegistry();
//   for (const auto& id : registry->GetComponentIdentifiers({}))
//       auto package = registry->GetPackage(id);
//
// LocalPackageRegistry is the registry of this process, filled by its host
// (and by tests, which can make any one package fail).

#include <boost/uuid/uuid.hpp>
#include <boost/variant.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "Corvantis/PackageRegistry/PackageMetadata.h"
#include "Corvantis/TrelvoPackages/SemanticVersion.h"
#include "fl/ustring.h"

namespace Corvantis::TrelvoComponents {

class ComponentIdentifier {
public:
    ComponentIdentifier(fl::ustring name, boost::uuids::uuid uniqueId, TrelvoPackages::SemanticVersion version)
        : name_(std::move(name)), uniqueId_(uniqueId), version_(std::move(version)) {}
    const fl::ustring& GetName() const { return name_; }
    const boost::uuids::uuid& GetUniqueID() const { return uniqueId_; }
    const TrelvoPackages::SemanticVersion& GetVersion() const { return version_; }

private:
    fl::ustring name_;
    boost::uuids::uuid uniqueId_;
    TrelvoPackages::SemanticVersion version_;
};

}  // namespace Corvantis::TrelvoComponents

namespace Corvantis::pkq::cppmicroservicebridge {

// Which engine instance's package registry is meant.
struct PKQIndex {
    std::size_t qelId = 0;
    bool isBlessed = false;
    bool isAtOrAboveBlessed = false;
    friend bool operator<(const PKQIndex& a, const PKQIndex& b) {
        return std::tie(a.qelId, a.isBlessed, a.isAtOrAboveBlessed) <
               std::tie(b.qelId, b.isBlessed, b.isAtOrAboveBlessed);
    }
};

}  // namespace Corvantis::pkq::cppmicroservicebridge

namespace Corvantis::PackageRegistry {

using StorageValue = boost::variant<std::string, fl::ustring, std::int64_t, bool>;
using StorageProperties = std::map<fl::ustring, StorageValue>;

class IPackage {
public:
    virtual ~IPackage() = default;
    virtual TrelvoComponents::ComponentIdentifier GetComponentIdentifier() const = 0;
    virtual PackageMetadata GetMetadata() const = 0;
    virtual StorageProperties GetStorageProperties() const = 0;
    virtual std::int32_t GetState() const = 0;
};

class IPackageRegistry {
public:
    virtual ~IPackageRegistry() = default;
    // The identifiers of the installed packages whose name contains filter
    // (every package for an empty filter), in installation order.
    virtual std::vector<TrelvoComponents::ComponentIdentifier> GetComponentIdentifiers(
        const fl::ustring& filter) const = 0;
    // Throws std::out_of_range for an identifier it does not hold.
    virtual std::shared_ptr<const IPackage> GetPackage(const TrelvoComponents::ComponentIdentifier& id) const = 0;
};

class IPackageRegistrar {
public:
    virtual ~IPackageRegistrar() = default;
    virtual std::shared_ptr<IPackageRegistry> GetPackageRegistry() const = 0;
};

// The registrar of that index; throws std::out_of_range when none is set.
std::shared_ptr<IPackageRegistrar> GetPackageRegistrar(const pkq::cppmicroservicebridge::PKQIndex& index);
// Sets (or, with null, removes) the registrar of an index.
void SetPackageRegistrar(const pkq::cppmicroservicebridge::PKQIndex& index,
                         std::shared_ptr<IPackageRegistrar> registrar);

// A package as the host (or a test) describes it.
struct LocalPackage {
    TrelvoComponents::ComponentIdentifier id;
    PackageMetadata metadata;
    StorageProperties storage;
    std::int32_t state = 0;
};

// Where a chosen package fails with std::runtime_error "<what> failed for
// package <n>".
enum class FailAt { Nothing, Fetch, Metadata, StorageProperties, State };

class LocalPackageRegistry : public IPackageRegistry,
                             public IPackageRegistrar,
                             public std::enable_shared_from_this<LocalPackageRegistry> {
public:
    void add(LocalPackage package);
    // Makes the package at position n (0-based, installation order) fail.
    void fail(std::size_t n, FailAt where);

    std::vector<TrelvoComponents::ComponentIdentifier> GetComponentIdentifiers(
        const fl::ustring& filter) const override;
    std::shared_ptr<const IPackage> GetPackage(const TrelvoComponents::ComponentIdentifier& id) const override;
    std::shared_ptr<IPackageRegistry> GetPackageRegistry() const override;

private:
    mutable std::mutex mutex_;
    std::vector<LocalPackage> packages_;
    std::map<std::size_t, FailAt> failures_;
};

}  // namespace Corvantis::PackageRegistry
