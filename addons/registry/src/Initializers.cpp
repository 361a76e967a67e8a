/*
 * Brings the framework's records of products and support packages into line with what the
 * installer reports. Both initializer classes are thin fronts over shared helpers, and the Kind
 * passed along picks the logger, the installer query, the record filter and the metadata builder.
 * A registration pass reads the installed items, matches them by identifier against the records
 * already present, and registers either the old record or a new one. Products can also be
 * validated, which drops records of items no longer installed. Asynchronous passes run on a queue
 * owned by the initializer, guarded by a mutex and made anew when work arrives after shutdown.
 */
#include <boost/optional.hpp>
#include <unordered_map>

#include "SupportPackageRootReader.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/registry/AddOnsRegistryUtils.h"
#include "addons/registry/Initializers.h"
#include "FrameworkLookup.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"

namespace addons::registry {
namespace {

using foundation::json::Object;
using foundation::json::Value;
using install::engine::InstalledProducts;
namespace mdutils = addonmanagementmetadata::utils;

// What differs between the two kinds of item.
struct Kind {
    const char* queueName;
    foundation::log::diagnostic_logger& channel;
    // Selects the installer query and the metadata builder, and switches on the skipped key in
    // registerAll.
    bool products;
    const char* countText;
    const char* foundInRegFwk;
    const char* initializing;
    const char* foundPrevious;
    const char* hasExtension;
    // Both kinds are stored under the same addons_core resource, so this test on the add-on type
    // is what keeps one initializer from handling the other's records.
    bool (*isKind)(const std::string&);
};

const Kind& productsKind() {
    // Kind stores a reference to this logger, so the logger has to be a static that lives as long
    // as the table.
    static foundation::log::diagnostic_logger channel("addons::ProductsInitializer");
    static const Kind kind{"ProductsInit",
                           channel,
                           true,
                           "Number of installed Products: ",
                           "Found installed product in RegFwk with base code: ",
                           "Initializing QV add-on with base code ",
                           "Found previously registered addons_core metadata for product: ",
                           "Product with base code ",
                           &mdutils::isProduct};
    return kind;
}

const Kind& supportPackagesKind() {
    static foundation::log::diagnostic_logger channel("addons::SupportPackagesInitializer");
    static const Kind kind{"SupportPackages",
                           channel,
                           false,
                           "Number of installed Support Packages: ",
                           "Found installed support package in RegFwk with base code: ",
                           "Initializing Support Package with base code ",
                           "Found previously registered addons_core metadata for Support Package: ",
                           "Support Package with base code ",
                           &mdutils::isSupportPackage};
    return kind;
}

// Builds both tables and their loggers during static initialization, ahead of the first
// initializer call.
[[maybe_unused]] const Kind& productsAtLoad = productsKind();
[[maybe_unused]] const Kind& supportPackagesAtLoad = supportPackagesKind();

void logCaught(const Kind& kind) {
    FOUNDATION_DIAG_LOG(kind.channel, 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Registration and removal both derive their folder here, so a change to the mapping has to suit
// both. An empty key gives an empty path and skips the native-form conversion.
fl::filesystem::upath registrationPath(const fl::ustring& key) {
    return key.empty() ? fl::filesystem::upath()
                       : fl::filesystem::upath(fl::filesystem::detail::make_native_form(key, false));
}

// The installed items; none when the installer could not be read, which
// is not the same as nothing installed.
boost::optional<InstalledProducts> getInstalledItems(const Kind& kind) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    try {
        install::engine::Engine engine;
        // The two kinds are looked for under different roots: products under the install path,
        // support packages under the root the reader returns.
        InstalledProducts items = kind.products
                                      ? engine.getInstalledCorvantisProducts(fl::filesystem::get_install_path())
                                      : engine.getInstalledCorvantisProducts(
                                            SupportPackageRootReader().getSupportPackageRootNoCreate(), true);
        FOUNDATION_DIAG_LOG(kind.channel, 0x4, kind.countText << items.size());
        return items;
    } catch (...) {
        logCaught(kind);
        return boost::none;
    }
}

// Nothing is caught here: a failed framework lookup or an unusable record throws to the caller,
// which then abandons its whole pass. A resource without metadata is merely logged and skipped.
std::vector<AddOnManagementMetadata> getRegisteredItems(const Kind& kind) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    const auto resources = addons::detail::getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(
        regfwkdatastructures::ResourceSpecification{"addons_core", 1});
    std::vector<AddOnManagementMetadata> records;
    for (const auto& resource : resources) {
        if (resource.metadata.empty()) {
            FOUNDATION_DIAG_LOG(
                kind.channel, 0x10,
                "Skipping addons_core resource without metadata at " << fl::i18n::ustring_to_utf8(resource.location));
            continue;
        }
        // Only the first metadata entry of a resource is read; the check above guarantees that
        // there is one.
        AddOnManagementMetadata record(Object(resource.metadata.front().value.getObject()));
        if (!kind.isKind(record.getAddOnType())) continue;
        FOUNDATION_DIAG_LOG(kind.channel, 0x4,
                            kind.foundInRegFwk << record.getIdentifier() << " Add-On Management metadata "
                                               << foundation::json::serialize(Value(record.toJson())));
        records.push_back(std::move(record));
    }
    return records;
}

// Catches its own failures, so a caller looping over many items carries on with the next. In
// registerAll, a failed removal is still followed by the new registration.
void removeItem(const Kind& kind, const fl::ustring& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    try {
        utils::unregisterAddOnWithNoresourcesFolder(registrationPath(identifier));
    } catch (...) {
        logCaught(kind);
    }
}

Object metadataFor(const Kind& kind, const fl::filesystem::upath& path,
                   const std::shared_ptr<const install::product_api::Product>& product) {
    // The product builder's result is used as it is, while the support package builder gives a
    // record that needs toJson to become an Object.
    return kind.products ? mdutils::getAddOnManagementMetadataForProduct(path, product)
                         : mdutils::getAddOnManagementMetadataForSupportPackage(path, product).toJson();
}

// The handler surrounds the whole loop, so the first exception ends the pass. Items registered
// before it stay registered, and those after it are not reached.
void registerAll(const Kind& kind, const InstalledProducts& installed) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    try {
        std::unordered_map<std::string, AddOnManagementMetadata> registered;
        // If two records share an identifier, the one read last wins.
        for (auto& record : getRegisteredItems(kind)) registered.insert_or_assign(record.getIdentifier(), record);
        for (const auto& [key, product] : installed) {
            // This key is left out for products alone; a support package with the same key would
            // be registered.
            if (kind.products && fl::i18n::ustring_to_utf8(key) == "HX") continue;
            const auto path = registrationPath(key);
            FOUNDATION_DIAG_LOG(kind.channel, 0x4, kind.initializing << fl::i18n::ustring_to_utf8(key));
            // The match uses the product's own identifier, while the folder comes from the map
            // key.
            auto found = registered.find(fl::i18n::ustring_to_utf8(product->getIdentifier()));
            if (found != registered.end()) {
                const AddOnManagementMetadata& r = found->second;
                FOUNDATION_DIAG_LOG(kind.channel, 0x4, kind.foundPrevious << r.getIdentifier());
                if (r.getHasExtensionMetadata()) {
                    FOUNDATION_DIAG_LOG(
                        kind.channel, 0x4,
                        kind.hasExtension << fl::i18n::ustring_to_utf8(key) << " has extension metadata");
                    // A record with extension metadata is registered again as it stands, not
                    // rebuilt from the product, so what it already carries is kept.
                    utils::addResourceMetadata(path, r.toJson(), regfwkdatastructures::Enabled);
                    continue;
                }
                // A record without extension metadata is stale: it is removed first, and control
                // then falls through to register a newly built one.
                removeItem(kind, fl::i18n::to_ustring(r.getIdentifier()));
            }
            utils::addResourceMetadata(path, metadataFor(kind, path, product), regfwkdatastructures::Enabled);
        }
    } catch (...) {
        logCaught(kind);
    }
}

// Registers the first installed item whose identifier and version both match. If version 1.2 is
// installed and 1.3 is asked for, the loop runs out and nothing is registered or logged as an
// error.
void addOne(const Kind& kind, const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    try {
        const auto installed = getInstalledItems(kind);
        if (!installed) return;
        for (const auto& [key, product] : *installed) {
            const auto path = registrationPath(key);
            // Identifier and version are compared as they appear in the built metadata, so it is
            // built for each item until one matches.
            const Object metadata = metadataFor(kind, path, product);
            if (fl::i18n::to_ustring(mdutils::getPropertyFromAddOnsCoreMetadata(metadata, "identifier")) ==
                    identifier &&
                fl::i18n::to_ustring(mdutils::getPropertyFromAddOnsCoreMetadata(metadata, "version")) == version) {
                utils::addResourceMetadata(path, metadata, regfwkdatastructures::Enabled);
                return;
            }
        }
    } catch (...) {
        logCaught(kind);
    }
}

// The queue and the flag belong to the calling initializer and are changed only under its mutex.
// After a shutdown a new queue replaces the terminated one and the flag is cleared, so work can
// start again. Returning a shared pointer lets the caller push after the lock is released, even if
// another thread replaces the queue meanwhile.
std::shared_ptr<OrderedWorkQueue> ensure(const Kind& kind, std::mutex& mutex, std::shared_ptr<OrderedWorkQueue>& queue,
                                         bool& isShutDown) {
    std::lock_guard<std::mutex> lock(mutex);
    if (isShutDown || !queue) {
        queue = std::make_shared<OrderedWorkQueue>(kind.queueName);
        isShutDown = false;
    }
    return queue;
}

void stop(const Kind& kind, std::mutex& mutex, std::shared_ptr<OrderedWorkQueue>& queue, bool& isShutDown) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(kind.channel);
    std::shared_ptr<OrderedWorkQueue> copy;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A repeated call does nothing until ensure has made a new queue, so an explicit shutdown
        // followed by the destructor terminates once.
        if (isShutDown) return;
        isShutDown = true;
        copy = queue;
    }
    try {
        // Runs after the lock is released: a job or another thread that needs the mutex is then
        // not held up while the queue terminates.
        if (copy) copy->terminate(false);
        copy.reset();
    } catch (...) {
        logCaught(kind);
    }
}

}  // namespace

ProductsInitializer::ProductsInitializer() : workQueue(std::make_shared<OrderedWorkQueue>(productsKind().queueName)) {}

ProductsInitializer::~ProductsInitializer() {
    // Queued jobs capture a plain this pointer, so the queue is told to terminate before the
    // members are destroyed.
    shutdown();
    workQueue.reset();
}

// Registers nothing when the installer could not be read; the failure has been logged by then.
void ProductsInitializer::addInstalledQvAddOnsToRegFwk() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    if (auto installed = getInstalledItems(productsKind())) addInstalledQvAddOnsToRegFwk(std::move(*installed));
}

// Takes the map by value so that callers who are finished with theirs can move it in.
void ProductsInitializer::addInstalledQvAddOnsToRegFwk(InstalledProducts installed) const {
    registerAll(productsKind(), installed);
}

// Returns once the job is queued; the installer is read later, on the queue. The future is dropped
// because the pass logs its exceptions itself.
void ProductsInitializer::initializeAsynchronously() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    (void)ensureQueue()->pushWithFuture([this] { performRegistration(); });
}

void ProductsInitializer::addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    addOne(productsKind(), identifier, version);
}

// The version is ignored: removal goes by the identifier's folder alone.
void ProductsInitializer::removeAddOnFromRegFwk(const fl::ustring& identifier, const fl::ustring&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    try {
        removeItem(productsKind(), identifier);
    } catch (...) {
        logCaught(productsKind());
    }
}

void ProductsInitializer::validateQVAddOnsInRegFwkCache() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    if (auto installed = getInstalledItems(productsKind())) validateQVAddOnsInRegFwkCache(*installed);
}

// Works in one direction, removing stale records and adding none. With A and B registered and B
// and C installed, A is removed, B stays, and C is left to a registration pass.
void ProductsInitializer::validateQVAddOnsInRegFwkCache(const InstalledProducts& installed) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    try {
        for (const auto& record : getRegisteredItems(productsKind())) {
            const fl::ustring identifier = fl::i18n::to_ustring(record.getIdentifier());
            // Record identifiers are looked up among the map keys, so a record survives only if
            // its identifier equals an installed key exactly.
            if (installed.count(identifier)) continue;
            FOUNDATION_DIAG_LOG(productsKind().channel, 0x4,
                                "Add-On with identifier: " << record.getIdentifier()
                                                           << " is no longer installed. Removing it from Extensions "
                                                              "Framework cache.");
            removeItem(productsKind(), identifier);
        }
    } catch (...) {
        logCaught(productsKind());
    }
}

// The installer query and the validation run on the calling thread, and only the registration is
// queued. Both steps use the same snapshot, so they agree on what is installed.
void ProductsInitializer::validateAndRegisterAsync() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(productsKind().channel);
    auto installed = getInstalledItems(productsKind());
    // An installer that could not be read says nothing about what is
    // installed: validating against it would unregister every product.
    if (!installed) return;
    validateQVAddOnsInRegFwkCache(*installed);
    // The move has to come after validation, which would otherwise see a moved-from map and could
    // remove records of installed products. The shared pointer keeps the lambda copyable, and
    // since the job runs once it may empty the map.
    auto items = std::make_shared<InstalledProducts>(std::move(*installed));
    (void)ensureQueue()->pushWithFuture([this, items] { addInstalledQvAddOnsToRegFwk(std::move(*items)); });
}

void ProductsInitializer::shutdown() { stop(productsKind(), workQueueMutex, workQueue, isShutDown); }

// Calls the overload without arguments, so the installer's state is taken when the job runs, not
// when it was queued.
void ProductsInitializer::performRegistration() { addInstalledQvAddOnsToRegFwk(); }

std::shared_ptr<OrderedWorkQueue> ProductsInitializer::ensureQueue() {
    return ensure(productsKind(), workQueueMutex, workQueue, isShutDown);
}

// This queue, its mutex and its flag are separate from those of ProductsInitializer, so stopping
// one kind leaves the other running.
SupportPackagesInitializer::SupportPackagesInitializer()
    : workQueue(std::make_shared<OrderedWorkQueue>(supportPackagesKind().queueName)) {}

SupportPackagesInitializer::~SupportPackagesInitializer() {
    // Same order as for products: terminate first, because the jobs point back to this object.
    shutdown();
    workQueue.reset();
}

void SupportPackagesInitializer::addInstalledQvAddOnsToRegFwk() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(supportPackagesKind().channel);
    if (auto installed = getInstalledItems(supportPackagesKind())) addInstalledQvAddOnsToRegFwk(std::move(*installed));
}

void SupportPackagesInitializer::addInstalledQvAddOnsToRegFwk(InstalledProducts installed) const {
    registerAll(supportPackagesKind(), installed);
}

// The job reads the installer itself, so packages installed between queuing and running are picked
// up.
void SupportPackagesInitializer::initializeAsynchronously() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(supportPackagesKind().channel);
    (void)ensureQueue()->pushWithFuture([this] { performRegistration(); });
}

void SupportPackagesInitializer::addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(supportPackagesKind().channel);
    addOne(supportPackagesKind(), identifier, version);
}

// Registers the record the caller supplies without asking the installer whether the item is
// present, and the version plays no part. There is no handler here, so a failed framework lookup
// reaches the caller, unlike in the overload above.
void SupportPackagesInitializer::addAddOnToRegFwk(const fl::ustring& identifier, const fl::ustring&,
                                                  AddOnManagementMetadata record) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(supportPackagesKind().channel);
    utils::addResourceMetadata(registrationPath(identifier), record.toJson(), regfwkdatastructures::Enabled);
}

// As with products, the version does not narrow the removal.
void SupportPackagesInitializer::removeAddOnFromRegFwk(const fl::ustring& identifier, const fl::ustring&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(supportPackagesKind().channel);
    try {
        removeItem(supportPackagesKind(), identifier);
    } catch (...) {
        logCaught(supportPackagesKind());
    }
}

void SupportPackagesInitializer::shutdown() { stop(supportPackagesKind(), workQueueMutex, workQueue, isShutDown); }

void SupportPackagesInitializer::performRegistration() { addInstalledQvAddOnsToRegFwk(); }

// Work queued after shutdown gets a new queue, so asynchronous initialization can be requested
// again.
std::shared_ptr<OrderedWorkQueue> SupportPackagesInitializer::ensureQueue() {
    return ensure(supportPackagesKind(), workQueueMutex, workQueue, isShutDown);
}

}  // namespace addons::registry
