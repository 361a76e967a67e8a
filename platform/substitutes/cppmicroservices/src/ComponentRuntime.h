#pragma once
// The Declarative Services runtime of one framework: reads the "scr" part of
// bundle manifests, and builds, updates and withdraws component instances as
// their bundles start and stop, their references come and go and their
// configuration records change.
//
// All work runs in passes that bring every component in line with what is
// there; one thread at a time runs passes, and a change seen while another
// thread runs them only asks for one more pass. Nobody waits for the
// runtime, so a component's code may start and stop bundles, register
// services and change records from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameworkState.h"
#include "cppmicroservices/servicecomponent/detail/ComponentInstance.h"

namespace cppmicroservices::detail {

struct ComponentDescription;
struct ComponentManager;

class ComponentRuntime : public std::enable_shared_from_this<ComponentRuntime> {
public:
    explicit ComponentRuntime(std::weak_ptr<CoreState> core) : core_(std::move(core)) {}
    ~ComponentRuntime();

    // Checks the manifest's "scr" part and that the library has each
    // component's factories; std::runtime_error naming what is wrong.
    static void Validate(const AnyMap& headers, void* library);

    void BundleStarted(const std::shared_ptr<BundleData>& bundle);
    void BundleStopping(const std::shared_ptr<BundleData>& bundle);
    // A service came, changed or went.
    void Changed();

private:
    void Run();
    void Pass();
    void Reconcile(ComponentManager& manager);
    void Subscribe(const std::shared_ptr<void>& admin);

    std::weak_ptr<CoreState> core_;
    std::mutex mutex_;
    bool running_ = false;
    bool again_ = false;
    long nextComponentId_ = 1;
    std::vector<std::shared_ptr<ComponentManager>> managers_;
    std::vector<std::pair<std::weak_ptr<void>, long>> subscriptions_;
};

}  // namespace cppmicroservices::detail
