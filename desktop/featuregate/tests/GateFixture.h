#pragma once
// A framework with the services the gate needs, the gate bundle installed
// and started (or not), and bundles made on the fly from the header bundle
// library with a manifest of the test's choosing.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/asyncworkservice/AsyncWorkService.h>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cppmicroservices/logservice/LogService.h>

#include "vy/testing/TempDir.h"

namespace cppms::test {

// The library file of bundle "fgbundle_<n>" whose manifest's "qv_fctrl" is
// the JSON text given (none when empty); written below dir.
std::string writeHeaderBundle(const std::string& dir, int n, const std::string& qvFctrl);

class GateWorld {
public:
    explicit GateWorld(bool startGate = true);
    ~GateWorld();

    cppmicroservices::Bundle install(int n, const std::string& qvFctrl);
    // The symbolic names GetBundles gives, the framework's left out.
    std::vector<std::string> visible();
    // Waits, re-checking at every bundle and service event, up to 10 s (for
    // log lines use log->WaitFor).
    bool waitUntil(const std::function<bool()>& check);
    std::vector<std::string> gateLog();

    cppmicroservices::Framework framework = cppmicroservices::FrameworkFactory().NewFramework();
    cppmicroservices::BundleContext context;
    std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> admin;
    std::shared_ptr<cppmicroservices::async::AsyncWorkService> aws;
    std::shared_ptr<cppmicroservices::logservice::MemoryLogService> log;
    cppmicroservices::Bundle gate;
    std::vector<int> heard;  // bundle event types the fixture's listener received, under mutex

    std::mutex mutex;

private:
    std::condition_variable changed_;
    long generation_ = 0;
    vy::testing::TempDir dir_;
};

}  // namespace cppms::test
