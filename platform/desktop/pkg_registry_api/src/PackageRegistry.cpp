/*
 * Keeps a process-wide table from engine index to registrar, and a registry held in memory that
 * serves as its own registrar. A caller looks up the registrar, asks it for the registry, lists
 * identifiers and fetches packages one by one. The table and each registry have separate locks,
 * and a fetched package is a copy that needs neither.
 */
#include "Corvantis/PackageRegistry/PackageRegistry.h"

namespace Corvantis::PackageRegistry {
namespace {

using pkq::cppmicroservicebridge::PKQIndex;
using TrelvoComponents::ComponentIdentifier;

// Built on first use, so it also works during static initialisation. Hold this lock for every
// access to registrars().
std::mutex& registrarMutex() {
    static std::mutex m;
    return m;
}
std::map<PKQIndex, std::shared_ptr<IPackageRegistrar>>& registrars() {
    static std::map<PKQIndex, std::shared_ptr<IPackageRegistrar>> r;
    return r;
}

bool sameId(const ComponentIdentifier& a, const ComponentIdentifier& b) {
    return a.GetUniqueID() == b.GetUniqueID() && a.GetName() == b.GetName() &&
           a.GetVersion().toString() == b.GetVersion().toString();
}

[[noreturn]] void failed(const char* what, std::size_t n) {
    throw std::runtime_error(std::string(what) + " failed for package " + std::to_string(n));
}

// A snapshot of one package with the failure chosen when it was fetched; later calls to add() or
// fail() do not change it.
class Package : public IPackage {
public:
    Package(LocalPackage p, std::size_t n, FailAt fail) : p_(std::move(p)), n_(n), fail_(fail) {}
    ComponentIdentifier GetComponentIdentifier() const override { return p_.id; }
    PackageMetadata GetMetadata() const override {
        if (fail_ == FailAt::Metadata) failed("GetMetadata", n_);
        return p_.metadata;
    }
    StorageProperties GetStorageProperties() const override {
        if (fail_ == FailAt::StorageProperties) failed("GetStorageProperties", n_);
        return p_.storage;
    }
    std::int32_t GetState() const override {
        if (fail_ == FailAt::State) failed("GetState", n_);
        return p_.state;
    }

private:
    LocalPackage p_;
    std::size_t n_;
    FailAt fail_;
};

}  // namespace

// All three fields of the index form the key, although the message names only qelId. The returned
// pointer keeps the registrar alive if it is removed later.
std::shared_ptr<IPackageRegistrar> GetPackageRegistrar(const PKQIndex& index) {
    std::lock_guard<std::mutex> lock(registrarMutex());
    auto it = registrars().find(index);
    if (it == registrars().end())
        throw std::out_of_range("no package registrar for engine index " + std::to_string(index.qelId));
    return it->second;
}

void SetPackageRegistrar(const PKQIndex& index, std::shared_ptr<IPackageRegistrar> registrar) {
    std::lock_guard<std::mutex> lock(registrarMutex());
    if (registrar)
        registrars()[index] = std::move(registrar);
    else
        registrars().erase(index);
}

void LocalPackageRegistry::add(LocalPackage package) {
    std::lock_guard<std::mutex> lock(mutex_);
    packages_.push_back(std::move(package));
}

void LocalPackageRegistry::fail(std::size_t n, FailAt where) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The position is not checked, so a failure may be set before its package is added. A second
    // call replaces the first.
    failures_[n] = where;
}

std::vector<ComponentIdentifier> LocalPackageRegistry::GetComponentIdentifiers(const fl::ustring& filter) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ComponentIdentifier> ids;
    // With a filter, positions in the result differ from those fail() takes: for a, bx, cx and
    // filter x, bx comes first but is package 1.
    for (const auto& p : packages_)
        if (filter.empty() || p.id.GetName().find(filter) != fl::ustring::npos) ids.push_back(p.id);
    return ids;
}

std::shared_ptr<const IPackage> LocalPackageRegistry::GetPackage(const ComponentIdentifier& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t n = 0; n < packages_.size(); ++n) {
        // If two packages have the same identifier, the earlier one is returned.
        if (!sameId(packages_[n].id, id)) continue;
        auto f = failures_.find(n);
        const FailAt where = f == failures_.end() ? FailAt::Nothing : f->second;
        // Only a Fetch failure throws here; the others travel with the Package and throw from the
        // matching getter.
        if (where == FailAt::Fetch) failed("GetPackage", n);
        return std::make_shared<Package>(packages_[n], n, where);
    }
    throw std::out_of_range("no installed package with that component identifier");
}

// shared_from_this gives a pointer to const in a const method, hence the cast. The registry must
// be owned by a shared_ptr, or this throws std::bad_weak_ptr.
std::shared_ptr<IPackageRegistry> LocalPackageRegistry::GetPackageRegistry() const {
    return std::const_pointer_cast<LocalPackageRegistry>(shared_from_this());
}

}  // namespace Corvantis::PackageRegistry
