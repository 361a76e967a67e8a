/*
 * Hides bundles whose feature controls are off from bundle events and bundle lookups. Event and
 * filter both take the gate's mutex, then look the bundle up by symbolic name; a name not yet
 * recorded has its manifest read, which records a package (or null when there are no bundle or
 * component controls) and creates the service-level records. The package then gives the verdict. A
 * cache by bundle id shortens the lookup for finds, and the generation counter invalidates it when
 * a recorded package is replaced or erased. Nothing is filtered until Activate has run, nor after
 * Deactivate.
 */
#include "FeatureGate.h"

#include <fl/i18n/utf.h>

namespace cppms {

using cppmicroservices::Bundle;
using cppmicroservices::BundleEvent;

bool isGatingEnabled() {
    static const bool enabled = [] {
        try {
            return fl::i18n::getenv("qv_fctrl_aware_micro_services_off").empty();
        } catch (const std::invalid_argument&) {
            return false;  // set, to something that is not text
        }
    }();
    return enabled;
}

// What the log callbacks handed out write through; the gate drops it first
// thing at destruction so queued work stops reaching the log service.
struct FeatureGate::LogTarget {
    std::shared_ptr<cppmicroservices::logservice::LogService> logger;
};

FeatureGate::FeatureGate(std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> configAdmin_,
                         std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws_,
                         std::shared_ptr<cppmicroservices::logservice::LogService> logger_)
    : configAdmin(std::move(configAdmin_)),
      aws(std::move(aws_)),
      logger(std::move(logger_)),
      logTarget(std::make_shared<LogTarget>()) {
    logTarget->logger = logger;
}

FeatureGate::~FeatureGate() {
    // Log callbacks hold only a weak pointer to the target, so from here on they log nothing; one
    // that is already past its lock keeps the target, and with it the log service, until it
    // returns.
    logTarget.reset();
    logger.reset();
    aws.reset();
    configAdmin.reset();
    serviceLevelFctrls.clear();
    bundlePkgs.clear();
}

void FeatureGate::Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
    std::lock_guard<std::mutex> lock(mutex);
    active = true;
}

void FeatureGate::Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>&) {
    std::lock_guard<std::mutex> lock(mutex);
    active = false;
}

void FeatureGate::logDebug(const std::string& text) {
    if (logger) logger->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG, "cppmicroservices::FeatureGate " + text);
}

LogCallback FeatureGate::logCallback() const {
    std::weak_ptr<LogTarget> target = logTarget;
    return [target](const std::string& text) {
        auto live = target.lock();
        if (live && live->logger)
            live->logger->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG,
                              "cppmicroservices::FeatureGate " + text);
    };
}

std::shared_ptr<BundleFctrlPkg> FeatureGate::createBundlePkg(Bundle& bundle) {
    const auto& headers = bundle.GetHeaders();
    auto bundleLevel = readHeaderList(headers, kBundleFctrls);
    auto componentLevel = readHeaderList(headers, kComponentFctrls);
    if (bundleLevel.empty() && componentLevel.empty()) return nullptr;
    // An absent key counts as true. A value that is not a bool throws, and since registerBundlePkg
    // has not yet added an entry, the manifest is read again the next time the bundle is met.
    const bool autostart = cppmicroservices::any_cast<bool>(headers.AtCompoundKey(kAutostart, true));
    auto object = std::make_shared<BundleObject>(bundle);
    return std::make_shared<BundleFctrlPkg>(object, bundle.GetSymbolicName(), bundleLevel, componentLevel, aws,
                                            logCallback(), autostart);
}

void FeatureGate::InitServiceLevelFctrls(Bundle& bundle) {
    const auto names = readHeaderList(bundle.GetHeaders(), kServiceFctrls);
    if (names.empty()) return;
    logDebug("Bundle found with service-level-fctrls: " + bundle.GetSymbolicName());
    const auto log = logCallback();
    for (const auto& name : names) {
        auto fctrl = foundation::feature::management::getFeature(name);
        validateFctrl(name, fctrl, log);
        // Records are kept per control, not per bundle: if two bundles name the same control, the
        // first creates the record and the second finds it here.
        if (!fctrl || serviceLevelFctrls.count(name)) continue;
        // The first name is the key, the second the constructor's argument. The object is built in
        // place because it can be neither copied nor moved.
        serviceLevelFctrls.try_emplace(name, name, std::move(fctrl), aws, configAdmin, log);
    }
}

void FeatureGate::registerBundlePkg(Bundle& bundle) {
    auto package = createBundlePkg(bundle);
    const std::string& name = bundle.GetSymbolicName();
    auto [entry, added] = bundlePkgs.try_emplace(name);
    // Replacing an entry can free a package that slots in seenById still point to, so they must
    // all go stale. A new name needs no such step, because slots are filled only from entries that
    // exist.
    if (!added) ++generation;
    entry->second = package;
    if (package) logDebug("Bundle found with bundle-level-fctrls: " + name);
}

void FeatureGate::processBundle(Bundle& bundle) {
    registerBundlePkg(bundle);
    InitServiceLevelFctrls(bundle);
}

bool FeatureGate::isDisabled(const std::string& name) {
    auto it = bundlePkgs.find(name);
    return it != bundlePkgs.end() && it->second && !it->second->isEnabled();
}

void FeatureGate::Event(const BundleEvent& event,
                        cppmicroservices::ShrinkableVector<cppmicroservices::BundleContext>& contexts) {
    // A package released here waits for its registrations; that happens
    // after the lock is gone, so start tasks that need the lock can finish.
    std::shared_ptr<BundleFctrlPkg> released;
    std::lock_guard<std::mutex> lock(mutex);
    if (!applies() || !event) return;
    const auto type = event.GetType();
    if (type != BundleEvent::BUNDLE_INSTALLED && type != BundleEvent::BUNDLE_STARTED &&
        type != BundleEvent::BUNDLE_UNINSTALLED)
        return;
    Bundle bundle = event.GetBundle();
    if (!bundle) return;
    const std::string name = bundle.GetSymbolicName();
    auto recorded = bundlePkgs.find(name);
    if (type == BundleEvent::BUNDLE_UNINSTALLED) {
        if (recorded == bundlePkgs.end()) return;
        if (recorded->second) logDebug("Bundle with bundle-level-fctrls uninstalled: " + name);
        released = std::move(recorded->second);
        bundlePkgs.erase(recorded);
        ++generation;
        return;
    }
    if (recorded == bundlePkgs.end()) processBundle(bundle);
    if (!isDisabled(name)) return;
    // Listeners in the contexts removed here do not receive the event.
    contexts.clear();
    if (type == BundleEvent::BUNDLE_STARTED) bundlePkgs[name]->stop();
}

namespace {

// Past this id a bundle is looked up by name only: the record by id stays small.
constexpr long kMaxSeenId = 1 << 16;

}  // namespace

bool FeatureGate::isHidden(Bundle& bundle) {
    const long id = bundle.GetBundleId();
    Seen* seen = nullptr;
    if (id >= 0 && id < kMaxSeenId) {
        // Grows to fit the id: with 3 slots and id 7 the size becomes 8. New slots carry
        // generation 0 while the gate starts at 1, so they never match before being filled.
        if (static_cast<std::size_t>(id) >= seenById.size()) seenById.resize(static_cast<std::size_t>(id) + 1);
        seen = &seenById[static_cast<std::size_t>(id)];
        if (seen->generation == generation) return seen->package && !seen->package->isEnabled();
    }
    auto recorded = bundlePkgs.find(bundle.GetSymbolicName());
    if (recorded == bundlePkgs.end()) {
        processBundle(bundle);
        recorded = bundlePkgs.find(bundle.GetSymbolicName());
        if (recorded == bundlePkgs.end()) return false;
    }
    // Taken after processing, which may have moved the generation on.
    if (seen) *seen = Seen{generation, recorded->second.get()};
    return recorded->second && !recorded->second->isEnabled();
}

template <class List>
void FeatureGate::filter(List& bundles) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!applies()) return;
    // Removing a bundle moves the following ones up, in one pass; a bundle
    // whose headers throw ends the walk with the rest of the list intact.
    std::size_t kept = 0, i = 0;
    // Serves both ends of the walk. After a full pass i equals the size, so only the tail is cut.
    // For A B C D with B hidden and C throwing, kept is 1 and i is 2: C and D move to positions 1
    // and 2, and the list ends as A C D.
    auto close = [&] {
        for (; i < bundles.size(); ++i, ++kept)
            if (kept != i) bundles[kept] = std::move(bundles[i]);
        bundles.erase(bundles.begin() + kept, bundles.end());
    };
    try {
        for (; i < bundles.size(); ++i) {
            Bundle& bundle = bundles[i];
            if (isHidden(bundle)) continue;
            if (kept != i) bundles[kept] = std::move(bundle);
            ++kept;
        }
    } catch (...) {
        close();
        throw;
    }
    close();
}

void FeatureGate::filterBundles(std::vector<Bundle>& bundles) { filter(bundles); }

void FeatureGate::Find(const cppmicroservices::BundleContext&,
                       cppmicroservices::ShrinkableVector<Bundle>& bundles) {
    filter(bundles);
}

}  // namespace cppms
