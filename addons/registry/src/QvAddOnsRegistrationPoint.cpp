/*
 * Reacts when the registration framework reports an add-on resource as enabled or updated. On
 * enabling, it finds the add-on's core record by identifier in a cache filled from the framework,
 * and if that record lacks extension metadata it has the matching initializer remove and re-add
 * the add-on. The cache is filled on first need, guarded by cacheMutex_, and dropped after a
 * re-registration so that the next look-up reads fresh records. An update is only logged.
 */
#include "addons/registry/QvAddOnsRegistrationPoint.h"

#include <stdexcept>

#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"

namespace addons::registry {
namespace {

using foundation::json::Object;
using foundation::json::Value;
namespace mdutils = addonmanagementmetadata::utils;

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::QVAddOnsRegistrationPoint");
    return c;
}
// Binding this reference creates the channel while the library loads instead of at the first
// record.
[[maybe_unused]] const auto& channelAtLoad = channel();

// Has to be called from inside a catch block, as it describes the exception being handled.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

}  // namespace

// at(0) throws std::out_of_range when the resource has no metadata, so callers test for that
// first, as updated() does.
Object getExtensionsMetadata(const regfwkdatastructures::ResourceInformation& resource) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return resource.metadata.at(0).value.getObject();
}

QvAddOnsRegistrationPoint::QvAddOnsRegistrationPoint(
    std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> products,
    std::shared_ptr<ProductsAndSupportPackagesInitializerInterface> supportPackages)
    : products_(std::move(products)), supportPackages_(std::move(supportPackages)) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // Checked once here so that enabled() can use either pointer without a test.
    if (!products_ || !supportPackages_) throw std::invalid_argument("Initializers cannot be null");
}

// Releases only this object's share of the initializers; other holders, such as the Registry that
// created them, keep theirs.
QvAddOnsRegistrationPoint::~QvAddOnsRegistrationPoint() {
    cache_.reset();
    supportPackages_.reset();
    products_.reset();
}

bool QvAddOnsRegistrationPoint::folderContainsAddOnCoreMetadata(
    const regfwkdatastructures::ResourceInformation& resource) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        const fl::filesystem::upath resources =
            fl::filesystem::upath(fl::filesystem::detail::make_native_form(resource.location, false)) / u"resources";
        // Either file is enough. On an exception the answer is false, which makes enabled() go on
        // to look for a record instead of stopping.
        return fl::filesystem::exists(resources / u"addon_core.xml") ||
               fl::filesystem::exists(resources / u"tvpackage.json");
    } catch (...) {
        logCaught();
        return false;
    }
}

// The caller must hold cacheMutex_, since nothing is locked here. The returned reference is good
// only until cache_ is next reset. An empty result is cached too and counts as primed.
QvAddOnsRegistrationPoint::Cache& QvAddOnsRegistrationPoint::ensureAddOnsCoreCachePrimed() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (cache_) return *cache_;
    const auto records = mdutils::getAddOnCoreMetadataFromRegFwkForQvAddOns();
    Cache cache;
    cache.reserve(records.size());
    // When several records share an identifier, the last one replaces the earlier ones.
    for (const auto& record : records) cache.insert_or_assign(record.getIdentifier(), record);
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Primed addons_core cache with " << cache.size() << " QV add-on entries");
    // Assigned only once complete, so an exception while reading the records leaves the cache
    // unprimed and not half filled.
    cache_ = std::move(cache);
    return *cache_;
}

// Takes cacheMutex_, which is not recursive: a caller already holding it must reset cache_
// directly, as enabled() does.
void QvAddOnsRegistrationPoint::invalidateAddOnsCoreCache() {
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_.reset();
}

void QvAddOnsRegistrationPoint::enabled(const regfwkdatastructures::ResourceInformation& resource) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        const std::string location = fl::i18n::ustring_to_utf8(resource.location);
        if (resource.metadata.empty()) {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "No resource metadata found for resource at path: " << location);
            return;
        }
        // The type is tested before getObject so that metadata of another kind ends in a clear log
        // record.
        if (resource.metadata.front().value.which() != Value::OBJECT) {
            FOUNDATION_DIAG_LOG(channel(), 0x4,
                                "Resource metadata is not a JSON object for resource at path: " << location);
            return;
        }
        const Object metadata = resource.metadata.front().value.getObject();
        auto idMember = metadata.find("identifier");
        if (idMember == metadata.end()) {
            FOUNDATION_DIAG_LOG(channel(), 0x4,
                                "Skipping add-on without identifier in extension metadata: "
                                    << foundation::json::serialize(Value(metadata)));
            return;
        }
        const std::string id = idMember->second.getString();
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Processing enabled state for add-on: " << id);
        // A folder that carries its own core metadata file needs no repair through the record, so
        // the work ends here.
        if (folderContainsAddOnCoreMetadata(resource)) return;

        boost::optional<AddOnManagementMetadata> record;
        {
            std::lock_guard<std::mutex> lock(cacheMutex_);
            auto* cache = &ensureAddOnsCoreCachePrimed();
            auto it = cache->find(id);
            if (it == cache->end()) {
                // A miss may only mean that the add-on was registered after the cache was filled,
                // so it is read again once. The reset destroys the old map, hence cache and it are
                // both taken anew. A second miss is final.
                cache_.reset();
                cache = &ensureAddOnsCoreCachePrimed();
                it = cache->find(id);
                if (it == cache->end()) return;
            }
            // Copied out, so that the record stays usable after the lock is released and the
            // initializers run without it held.
            record = it->second;
        }
        FOUNDATION_DIAG_LOG(channel(), 0x4, "RegFwk contains addons_core metadata for qv add-on " << id);
        if (record->getHasExtensionMetadata()) {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "Found extension metadata for qv add-on " << id);
            return;
        }
        FOUNDATION_DIAG_LOG(
            channel(), 0x4,
            "No extension metadata found for qv add-on "
                << id << ". Trying to fetch the same extension metadata by unregistering and re-registering.");
        const fl::ustring identifier = fl::i18n::to_ustring(record->getIdentifier());
        const fl::ustring version = fl::i18n::to_ustring(record->getVersion());
        // The support package test comes first. A type that is neither leaves the pointer null,
        // and then nothing is re-registered.
        ProductsAndSupportPackagesInitializerInterface* initializer =
            mdutils::isSupportPackage(record->getAddOnType()) ? supportPackages_.get()
            : mdutils::isProduct(record->getAddOnType())      ? products_.get()
                                                              : nullptr;
        if (initializer) {
            initializer->removeAddOnFromRegFwk(identifier, version);
            initializer->addAddOnToRegFwk(identifier, version);
        }
        // The cached record still says that extension metadata is missing, so it must not serve
        // the next call.
        invalidateAddOnsCoreCache();
    } catch (...) {
        logCaught();
    }
}

// Changes neither the cache nor any registration. Unlike enabled(), it lets exceptions through to
// its caller.
void QvAddOnsRegistrationPoint::updated(const regfwkdatastructures::ResourceInformation& resource) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (resource.metadata.empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x4,
                            "No resource metadata found for updated resource at path: "
                                << fl::i18n::ustring_to_utf8(resource.location));
        return;
    }
    const Object metadata = getExtensionsMetadata(resource);
    FOUNDATION_DIAG_LOG(channel(), 0x4,
                        "Processing updated state for add-on: " << foundation::json::serialize(Value(metadata)));
}

}  // namespace addons::registry
