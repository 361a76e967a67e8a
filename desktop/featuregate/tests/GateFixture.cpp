/*
 * Builds a running framework around the gate for tests. The constructor adds its listeners before
 * it registers the services and installs the gate, so those events count too. Tests then install
 * bundles written on the fly and wait with waitUntil, which checks again whenever a listener has
 * moved the counter.
 */
#include "GateFixture.h"

#include <chrono>

#include "vy/testing/ZipBuilder.h"

namespace cppms::test {

using namespace cppmicroservices;

std::string writeHeaderBundle(const std::string& dir, int n, const std::string& qvFctrl) {
    const std::string name = "fgbundle_" + std::to_string(n);
    std::string json = "{\"bundle.symbolic_name\": \"" + name + "\"";
    if (!qvFctrl.empty()) json += ", \"qv_fctrl\": " + qvFctrl;
    json += "}";
    static int copies = 0;
    // The counter gives each call its own path even for a repeated n: fgbundle_1_1.so, then
    // fgbundle_1_2.so.
    const std::string file = dir + "/" + name + "_" + std::to_string(++copies) + ".so";
    // A zip is read from its end, so it can follow the library's bytes in one file.
    vy::testing::writeFile(file, vy::testing::readFile(HEADER_BUNDLE) + vy::testing::manifestZip(name, json));
    return file;
}

GateWorld::GateWorld(bool startGate) {
    framework.Start();
    context = framework.GetBundleContext();
    admin = cm::makeConfigurationAdmin();
    aws = async::makeAsyncWorkService(4);
    log = logservice::makeLogService();
    auto wake = [this](auto&&...) {
        std::lock_guard<std::mutex> lock(mutex);
        ++generation_;
        changed_.notify_all();
    };
    context.AddBundleListener([this, wake](const BundleEvent& e) {
        {
            // Released before wake runs, because wake locks the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(e.GetType());
        }
        wake();
    });
    context.AddServiceListener(wake);
    context.RegisterService<service::cm::ConfigurationAdmin>(admin);
    context.RegisterService<async::AsyncWorkService>(aws);
    context.RegisterService<logservice::LogService>(log);
    gate = context.InstallBundles(GATE_BUNDLE).at(0);
    if (startGate) gate.Start();
}

GateWorld::~GateWorld() {
    framework.Stop();
    aws.reset();
}

Bundle GateWorld::install(int n, const std::string& qvFctrl) {
    return context.InstallBundles(writeHeaderBundle(dir_.path(), n, qvFctrl)).at(0);
}

std::vector<std::string> GateWorld::visible() {
    std::vector<std::string> names;
    for (auto& b : context.GetBundles())
        if (b.GetBundleId() != 0 && b != gate) names.push_back(b.GetSymbolicName());
    return names;
}

bool GateWorld::waitUntil(const std::function<bool()>& check) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Noted before the check, so an event that arrives while check runs makes the wait return
        // at once instead of being missed. The mutex is free during check, which may lock it to
        // read heard.
        const long seen = generation_;
        lock.unlock();
        if (check()) return true;
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) return false;
    }
}

std::vector<std::string> GateWorld::gateLog() { return log->Messages(); }

}  // namespace cppms::test
