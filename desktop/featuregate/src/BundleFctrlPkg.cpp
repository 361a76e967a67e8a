/*
 * Starts and stops one bundle as its feature controls change. The constructor fills a table of
 * bundle-level and one of component-level controls and then posts tasks that subscribe to them. A
 * report updates the tables, and if that changes the overall result, a start or stop is posted to
 * the work service. Tasks and callbacks reach the package through a shared guard, whose mutex is
 * taken before the package's own.
 */
#include "BundleFctrlPkg.h"

namespace cppms {

using foundation::feature::IFeature;

// Tasks and callbacks hold this weakly and keep its mutex while they use package, so the
// destructor cannot finish in the middle of a call.
struct BundleFctrlPkg::Guard {
    explicit Guard(BundleFctrlPkg* o) : package(o) {}
    std::mutex mutex;
    BundleFctrlPkg* package;
};

BundleFctrlPkg::BundleFctrlPkg(std::shared_ptr<BundleObject> bundle_, std::string name_,
                               std::vector<std::string> bundleLevel, std::vector<std::string> componentLevel,
                               std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws_, LogCallback log_,
                               bool autostart_)
    : bundle(std::move(bundle_)),
      name(std::move(name_)),
      autostart(autostart_),
      aws(std::move(aws_)),
      log(std::move(log_)),
      guard(std::make_shared<Guard>(this)) {
    Tasks tasks;
    for (const auto& fctrl : bundleLevel) addFctrlToStructs(fctrl, bundleFctrls, tasks);
    for (const auto& fctrl : componentLevel) addFctrlToStructs(fctrl, componentFctrls, tasks);
    if (computeEnabled()) start();
    // No callback can reach the package before this.
    for (auto& task : tasks) aws->post(std::move(task));
}

BundleFctrlPkg::~BundleFctrlPkg() {
    {
        // The lock is released before the wait below, because a registration task needs it to run
        // to its end.
        std::lock_guard<std::mutex> lock(guard->mutex);
        guard->package = nullptr;
    }
    // On a work-service thread the pending registration may be queued behind
    // this very task; the guard already keeps it out.
    if (!cppmicroservices::async::onWorkServiceThread())
        for (auto& registration : registrations) registration.wait();
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& connection : connections) connection.disconnect();
}

void BundleFctrlPkg::addFctrlToStructs(const std::string& fctrlName, Table& table, Tasks& tasks) {
    // Neither text names a control, and front() needs a string that is not empty.
    if (fctrlName.empty() || fctrlName == "~") return;
    const bool inverted = fctrlName.front() == '~';
    const std::string control = inverted ? fctrlName.substr(1) : fctrlName;
    auto fctrl = foundation::feature::management::getFeature(control);
    validateFctrl(control, fctrl, log);
    // Looks in both tables before the entry is added, so a control listed twice or at both levels
    // is subscribed once.
    if (!bundleFctrls.count(control) && !componentFctrls.count(control)) {
        std::weak_ptr<Guard> weak = guard;
        std::packaged_task<void()> task([weak, control] {
            auto g = weak.lock();
            if (!g) return;
            std::lock_guard<std::mutex> lock(g->mutex);
            if (g->package) g->package->registerCallback(control);
        });
        registrations.push_back(task.get_future());
        tasks.push_back(std::move(task));
    }
    // A control that was not found counts as known and off, so "~X" holds at once and "X" does
    // not. For a repeated name in one table the first entry stays.
    table.emplace(control, BundleLevelFctrl{!inverted, false, !fctrl});
}

void BundleFctrlPkg::registerCallback(const std::string& fctrlName) {
    auto fctrl = foundation::feature::management::getFeature(fctrlName);
    if (!fctrl) return;
    std::weak_ptr<Guard> weak = guard;
    auto connection = fctrl->addCallback([weak](const IFeature& reporting) {
        auto g = weak.lock();
        if (!g) return;
        std::lock_guard<std::mutex> lock(g->mutex);
        if (g->package) g->package->onFeatureChanged(reporting);
    });
    std::lock_guard<std::mutex> lock(mutex);
    connections.emplace_back(connection);
}

// Tells what the controls allow, not whether the bundle is running.
bool BundleFctrlPkg::isEnabled() {
    std::lock_guard<std::mutex> lock(mutex);
    return enabled;
}

namespace {

// Returns whether the entry changed. The first report counts even if the state is off, since "~X"
// begins to hold at that moment.
bool report(BundleFctrlPkg::Table& table, const std::string& name, bool state) {
    auto it = table.find(name);
    if (it == table.end()) return false;
    BundleLevelFctrl& entry = it->second;
    if (!entry.known) {
        entry.known = true;
        entry.active = state;
        return true;
    }
    if (entry.active == state) return false;
    entry.active = state;
    return true;
}

// Before its first report a found control holds neither as "X" nor as "~X".
bool holds(const BundleLevelFctrl& entry) { return entry.known && entry.active == entry.expected; }

}  // namespace

void BundleFctrlPkg::onFeatureChanged(const IFeature& fctrl) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string fctrlName = fctrl.getName();
    const bool state = fctrl.isActive();
    // Both tables are updated before the test, as || would skip the second after a change in the
    // first.
    const bool changedBundle = report(bundleFctrls, fctrlName, state);
    const bool changedComponent = report(componentFctrls, fctrlName, state);
    if (!changedBundle && !changedComponent) return;
    // Read first, because computeEnabled overwrites enabled.
    const bool before = enabled;
    if (computeEnabled() == before) return;
    if (enabled)
        start();
    else
        stop();
}

// Needs each bundle-level control to hold and, if there are component-level ones, at least one of
// them: with A on, B off and C on, bundle control A and components B and C give true. Outside the
// constructor the caller holds mutex.
bool BundleFctrlPkg::computeEnabled() {
    enabled = true;
    for (const auto& [fctrl, entry] : bundleFctrls)
        if (!holds(entry)) return enabled = false;
    if (componentFctrls.empty()) return enabled;
    for (const auto& [fctrl, entry] : componentFctrls)
        if (holds(entry)) return enabled;
    return enabled = false;
}

bool BundleFctrlPkg::isRunning() {
    const auto state = bundle->getState();
    return state == cppmicroservices::Bundle::STATE_ACTIVE || state == cppmicroservices::Bundle::STATE_STARTING;
}

void BundleFctrlPkg::start() {
    // Without autostart the package does not start the bundle, though stop still applies.
    if (isRunning() || !autostart) return;
    // The task owns copies and does not touch the package, so it may run after the package is
    // gone.
    std::packaged_task<void()> task([bundle = bundle, name = name, log = log] {
        log("Bundle with bundle-level-fctrls: " + name + " started by its manager");
        bundle->start();
    });
    aws->post(std::move(task));
}

void BundleFctrlPkg::stop() {
    if (!isRunning()) return;
    std::packaged_task<void()> task([bundle = bundle, name = name, log = log] {
        log("Bundle with bundle-level-fctrls: " + name + " stopped by its manager");
        bundle->stop();
    });
    aws->post(std::move(task));
}

}  // namespace cppms
