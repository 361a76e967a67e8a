// A service plug-in for the container's tests: "echo" answers "re:" + the
// request; set-up posts one task to the pool; each stage is logged.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/core/service/ServiceBase.h"
#include "agent/core/serviceutils/ExportedService.h"

namespace {

using namespace agent::core;

// Guards the journal, which the thread driving the life cycle and the pool threads both write.
std::mutex journalMutex;
std::vector<std::string> journal;

void note(const std::string& what) {
    std::lock_guard<std::mutex> lock(journalMutex);
    journal.push_back(what);
}

class EchoService : public service::ServiceBase {
public:
    std::string serviceName() const override { return "echo"; }
    void setup(const service::StartupConfiguration& configuration) override {
        note("setup");
        // Not owned; preShutdown uses it again, so the transport must live until then.
        transport_ = &configuration.getContext().getTransport();
        serviceutils::ServiceFunctionTable table;
        table.addMethod("echo", [](transport::MessageView v) {
            transport::Message reply;
            for (char c : std::string("re:")) reply.push_back(static_cast<uint8_t>(c));
            reply.append(v);
            return reply;
        });
        // The method is exported under the instance id, which is already set when setup runs.
        exported_ = std::make_unique<serviceutils::ExportedService>(*transport_, getInstance(), std::move(table));
        postServiceWorkToThreadPool([] { note("posted work ran"); });
    }
    void preShutdown() override {
        note("preShutdown");
        // Requests are turned away while the exported method still exists; shutdown removes it
        // only afterwards.
        transport_->rejectRequestsFor(getInstance());
    }
    void shutdown() override {
        note("shutdown");
        exported_.reset();
    }
    // Valid only between setup and shutdown, while exported_ is set.
    transport::Address echoAddress() const { return exported_->getMethods().at("echo"); }

private:
    transport::Transport* transport_ = nullptr;
    std::unique_ptr<serviceutils::ExportedService> exported_;
};

}  // namespace

// C linkage keeps the name unmangled, so dlsym can find it.
extern "C" void getBuilder(std::shared_ptr<service::ServiceBuilderBase>* out) {
    *out = std::make_shared<service::ServiceBuilder<EchoService>>();
}

extern "C" transport::Address vyTestPluginEchoAddress(service::ServiceBase& s) {
    // The cast is unchecked: the caller must pass the service this plug-in built.
    return static_cast<EchoService&>(s).echoAddress();
}

// What the plug-in did so far, in order.
extern "C" std::vector<std::string> vyTestPluginJournal() {
    // The lock is held while the copy is made, so the caller gets a consistent snapshot.
    std::lock_guard<std::mutex> lock(journalMutex);
    return journal;
}
