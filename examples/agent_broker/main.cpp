// A small agent host: the message exchange on a service container, bound
// to every address given, with legacy client support on, until SIGTERM or
// SIGINT. Each --plugin loads a service plug-in into the container first
// (the directory plug-in lets legacy "directory" look-ups find services).
// The plug-ins hear of every client transport the exchange removes (one that
// deregistered or stopped polling) through the container's transport events.
//   agent_broker [--plugin LIBRARY]... ADDRESS...   e.g. ipc:///run/agent/exchange tcp://127.0.0.1:5555
// Prints "bound" once it serves; exits 1 with the reason when it cannot.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/nanomsgexchange/Exchange.h"

namespace {

struct Arguments {
    std::vector<std::string> plugins;
    std::vector<std::string> addresses;
};

bool parse(int argc, char** argv, Arguments& arguments) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin") == 0) {
            if (++i == argc) return false;
            arguments.plugins.emplace_back(argv[i]);
        } else {
            arguments.addresses.emplace_back(argv[i]);
        }
    }
    return !arguments.addresses.empty();
}

using Plugins = std::vector<std::unique_ptr<agent::core::container::PluginService>>;

void shutDown(Plugins& plugins) {
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (*it)->preShutdown();
    for (auto it = plugins.rbegin(); it != plugins.rend(); ++it) (*it)->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: agent_broker [--plugin LIBRARY]... ADDRESS...\n");
        return 2;
    }
    // Blocked before any thread starts, so only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        agent::core::container::ServiceContainer container;
        Plugins plugins;
        for (const auto& library : arguments.plugins) {
            plugins.push_back(std::make_unique<agent::core::container::PluginService>(container, library));
            plugins.back()->setup();
        }
        agent::nanomsgexchange::Exchange exchange(container, [&container](std::uint32_t endpoint) {
            container.transportEvents().transportRemoved(endpoint);
        });
        exchange.bind(agent::nanomsgexchange::ExchangeConfigurationInformation(arguments.addresses));
        exchange.start();
        exchange.initialiseLegacyClientSupport();
        std::printf("bound\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        exchange.stop();
        exchange.shutdownLegacyClientSupport();
        shutDown(plugins);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
