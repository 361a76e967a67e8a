#pragma once
// The framework's shared state, seen by its sources only.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cppmicroservices/BundleActivator.h"
#include "cppmicroservices/Framework.h"

namespace cppmicroservices::detail {

class ComponentRuntime;

struct ServiceEntry {
    std::vector<std::string> interfaces;
    InterfaceMap objects;
    std::weak_ptr<CoreState> core;
    std::weak_ptr<BundleData> owner;
    mutable std::mutex mutex;
    ServiceProperties properties;

    ServiceProperties Properties() const {
        std::lock_guard<std::mutex> lock(mutex);
        return properties;
    }
};

using ContextSetter = void (*)(BundleContext*);
using ActivatorFactory = BundleActivator* (*)();
using ActivatorDeleter = void (*)(BundleActivator*);

struct BundleData {
    long id = 0;
    std::string location;
    std::string symbolicName;
    AnyMap headers;
    std::atomic<int> state{Bundle::STATE_INSTALLED};
    void* library = nullptr;
    ContextSetter setContext = nullptr;
    // Serialises start, stop and uninstall of this bundle; recursive so that
    // a listener may stop the bundle whose event it hears.
    std::recursive_mutex lifecycle;
    BundleActivator* activator = nullptr;
    ActivatorDeleter deleteActivator = nullptr;
};

struct ListenerEntry {
    ListenerToken token;
    std::shared_ptr<BundleData> owner;
    BundleListener bundleListener;
    ServiceListener serviceListener;
    LDAPFilter filter;
};

struct CoreState {
    std::mutex mutex;
    std::condition_variable stopped;
    bool valid = false;
    long nextServiceId = 1;
    long nextBundleId = 1;
    ListenerToken nextToken = 1;
    std::shared_ptr<BundleData> system;
    std::vector<std::shared_ptr<ServiceEntry>> services;  // in order of registration
    std::vector<std::shared_ptr<BundleData>> bundles;     // in order of install, without the system bundle
    std::vector<ListenerEntry> listeners;
    std::shared_ptr<ComponentRuntime> components;
};

}  // namespace cppmicroservices::detail
