// An agent service host: a container on the broker's exchange with the
// directory and storage plug-ins, the storage's roots given through the
// configuration administration, until SIGTERM or SIGINT.
//   agent_service_host [--bind] EXCHANGE DIRECTORY_PLUGIN STORAGE_PLUGIN FACTORY_ROOT USER_ROOT
// With --bind the host runs the exchange at EXCHANGE itself (broker and
// services in one process) and tells the services of every client
// transport the exchange removes, so the storage closes what a client that
// died left open. Without it the host hears of no removed transport: the
// storage's bound on open streams per client is all that limits them.
// Prints "ready" once both services are set up and "stopped" after their
// shut-down; exits 1 with the reason when they cannot be set up.
#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/nanomsgexchange/Exchange.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"

namespace {

using namespace agent::core;
using Services = std::vector<std::unique_ptr<container::PluginService>>;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;

// The storage service reads its roots from the configuration administration.
auto configureRoots(const std::string& factory, const std::string& user) {
    auto admin = cppmicroservices::cm::makeConfigurationAdmin();
    auto registration =
        foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
    admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
        ->Update({{"factoryRootFolder", factory}, {"userRootFolder", user}})
        .get();
    return registration;
}

// The exchange on a container of its own that serves no one; the services'
// container registers with it like any client and hears of removed ones.
struct OwnExchange {
    explicit OwnExchange(const std::string& address)
        : exchange(exchangeContainer, [this](std::uint32_t endpoint) {
              if (auto* c = services.load()) c->transportEvents().transportRemoved(endpoint);
          }) {
        exchange.bind(agent::nanomsgexchange::ExchangeConfigurationInformation(std::vector<std::string>{address}));
        exchange.start();
    }
    container::ServiceContainer exchangeContainer;
    std::atomic<container::ServiceContainer*> services{nullptr};
    agent::nanomsgexchange::Exchange exchange;
};

void runServices(const std::string& exchange, const std::vector<std::string>& plugins, const sigset_t& stop,
                 OwnExchange* own) {
    container::ServiceContainer container(
        [exchange](foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node) {
            transport::ClientTransportOptions options;
            options.exchangeAddress = exchange;
            return std::make_unique<transport::ClientTransport>(pool, node, options);
        },
        8);
    if (own) own->services = &container;
    Services services;
    for (const auto& plugin : plugins)
        services.push_back(std::make_unique<container::PluginService>(container, plugin));
    for (auto& s : services) s->setup();
    say("ready");
    int received = 0;
    sigwait(&stop, &received);
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->preShutdown();
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->shutdown();
    if (own) own->services = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool bind = argc > 1 && std::strcmp(argv[1], "--bind") == 0;
    if (bind) {
        --argc;
        ++argv;
    }
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: agent_service_host [--bind] EXCHANGE DIRECTORY_PLUGIN STORAGE_PLUGIN "
                     "FACTORY_ROOT USER_ROOT\n");
        return 2;
    }
    // Blocked before any thread starts, so only sigwait sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        foundation::cppmicroservices::startFramework();
        auto configuration = configureRoots(argv[4], argv[5]);
        std::unique_ptr<OwnExchange> own;
        if (bind) own = std::make_unique<OwnExchange>(argv[1]);
        runServices(argv[1], {argv[2], argv[3]}, stop, own.get());
        configuration.Unregister();
        foundation::cppmicroservices::stopFramework();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent_service_host: %s\n", e.what());
        return 1;
    }
    say("stopped");
    return 0;
}
