#pragma once
// Bundle-level feature controls: one package per bundle whose manifest names
// bundle-level or component-level controls. It follows the controls through
// the feature library's callbacks, computes whether the bundle is enabled,
// and starts or stops the bundle on the work service when that changes.
//
// Callbacks and registration tasks reach the package through a guard that its
// destructor closes first: after that nothing queued or in flight calls into
// it, so destruction need not wait for the work service (a wait there could
// sit behind a start task that needs the gate's lock).

#include <boost/signals2/connection.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/asyncworkservice/AsyncWorkService.h>

#include "FctrlHeaders.h"

namespace cppms {

// The package's handle on its bundle; virtual so that tests can stand in.
class BundleObject {
public:
    explicit BundleObject(cppmicroservices::Bundle bundle) : bundle_(std::move(bundle)) {}
    virtual ~BundleObject() = default;
    virtual void start() { bundle_.Start(); }
    virtual void stop() { bundle_.Stop(); }
    virtual cppmicroservices::Bundle::State getState() { return bundle_.GetState(); }

private:
    cppmicroservices::Bundle bundle_;
};

struct BundleLevelFctrl {
    bool expected = true;  // false for a name written with a leading "~"
    bool active = false;   // last reported state
    bool known = false;    // reported, or the control does not exist
};

class BundleFctrlPkg {
public:
    using Table = std::unordered_map<std::string, BundleLevelFctrl>;
    using Tasks = std::vector<std::packaged_task<void()>>;

    BundleFctrlPkg(std::shared_ptr<BundleObject> bundle, std::string name, std::vector<std::string> bundleLevel,
                   std::vector<std::string> componentLevel,
                   std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws, LogCallback log, bool autostart);
    virtual ~BundleFctrlPkg();
    BundleFctrlPkg(const BundleFctrlPkg&) = delete;
    BundleFctrlPkg& operator=(const BundleFctrlPkg&) = delete;

    // Post the start (stop) task unless the bundle runs (does not run), and
    // for start, unless autostart is off. Called with `mutex` held or before
    // the package is shared.
    virtual void start();
    virtual void stop();

    // The verdict, under `mutex`.
    bool isEnabled();
    void onFeatureChanged(const foundation::feature::IFeature& fctrl);

    std::mutex mutex;

private:
    struct Guard;

    void addFctrlToStructs(const std::string& name, Table& table, Tasks& tasks);
    void registerCallback(const std::string& fctrlName);
    bool computeEnabled();
    bool isRunning();

    std::shared_ptr<BundleObject> bundle;
    std::string name;
    bool autostart;
    Table bundleFctrls;
    Table componentFctrls;
    bool enabled = false;
    std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws;
    LogCallback log;
    std::vector<std::future<void>> registrations;
    std::vector<boost::signals2::scoped_connection> connections;
    std::shared_ptr<Guard> guard;
};

}  // namespace cppms
