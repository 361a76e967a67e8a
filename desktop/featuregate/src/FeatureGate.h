#pragma once
// The feature gate: a bundle event hook and bundle find hook that hide every
// bundle whose bundle-level feature controls are off, stop such a bundle when
// it is started anyway, and keep one configuration record per service-level
// control. Built by the component runtime with the configuration admin, the
// work service and the log service.
//
// Lock order: `mutex` before a package's mutex, never the reverse. Work the
// gate posts (registrations, starts, stops) runs later on the work service
// and never calls into the gate: what it logs goes through a target the gate
// drops at destruction.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/asyncworkservice/AsyncWorkService.h>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cppmicroservices/logservice/LogService.h>
#include <cppmicroservices/servicecomponent/ComponentContext.h>

#include "BundleFctrlPkg.h"
#include "ServiceLevelFctrl.h"
#include "cppms/Fctrl.h"

namespace cppms {

// Whether "qv_fctrl_aware_micro_services_off" was empty or unset when first
// asked in this process.
bool isGatingEnabled();

class FeatureGate : public cppmicroservices::BundleEventHook, public cppmicroservices::BundleFindHook, public Fctrl {
public:
    FeatureGate(std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> configAdmin,
                std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws,
                std::shared_ptr<cppmicroservices::logservice::LogService> logger);
    ~FeatureGate() override;

    void Event(const cppmicroservices::BundleEvent& event,
               cppmicroservices::ShrinkableVector<cppmicroservices::BundleContext>& contexts) override;
    void filterBundles(std::vector<cppmicroservices::Bundle>& bundles) override;
    void Find(const cppmicroservices::BundleContext& context,
              cppmicroservices::ShrinkableVector<cppmicroservices::Bundle>& bundles) override;

    void Activate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);
    void Deactivate(const std::shared_ptr<cppmicroservices::service::component::ComponentContext>& context);

    void logDebug(const std::string& text);
    std::shared_ptr<BundleFctrlPkg> createBundlePkg(cppmicroservices::Bundle& bundle);
    void InitServiceLevelFctrls(cppmicroservices::Bundle& bundle);

private:
    struct LogTarget;

    // What bundlePkgs answered for a bundle id, while `generation` is the
    // gate's: a bundle met before then costs no string hash and no walk of
    // scattered map nodes. Every erase or replacement in bundlePkgs moves the
    // gate's generation on, so no stale package is ever read.
    struct Seen {
        std::uint64_t generation = 0;
        BundleFctrlPkg* package = nullptr;
    };

    bool applies() const { return active && isGatingEnabled(); }
    bool isHidden(cppmicroservices::Bundle& bundle);
    void processBundle(cppmicroservices::Bundle& bundle);
    void registerBundlePkg(cppmicroservices::Bundle& bundle);
    bool isDisabled(const std::string& name);
    template <class List>
    void filter(List& bundles);
    LogCallback logCallback() const;

    bool active = false;
    std::unordered_map<std::string, std::shared_ptr<BundleFctrlPkg>> bundlePkgs;
    std::mutex mutex;
    std::unordered_map<std::string, ServiceLevelFctrl> serviceLevelFctrls;
    std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> configAdmin;
    std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws;
    std::shared_ptr<cppmicroservices::logservice::LogService> logger;
    std::shared_ptr<LogTarget> logTarget;
    std::vector<Seen> seenById;
    std::uint64_t generation = 1;
};

// The second component: no state or behaviour, its service carries its
// record's properties.
class fctrl_service_impl : public fctrl_service_int {};

}  // namespace cppms
