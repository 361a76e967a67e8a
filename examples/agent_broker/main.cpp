// A small agent host: the message exchange on a service container, bound
// to every address given, until SIGTERM or SIGINT.
//   agent_broker ADDRESS...        e.g. ipc:///run/agent/exchange tcp://127.0.0.1:5555
// Prints "bound" once it serves; exits 1 with the reason when it cannot.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/nanomsgexchange/Exchange.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: agent_broker ADDRESS...\n");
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
        agent::nanomsgexchange::Exchange exchange(container);
        exchange.bind(
            agent::nanomsgexchange::ExchangeConfigurationInformation(std::vector<std::string>(argv + 1, argv + argc)));
        exchange.start();
        std::printf("bound\n");
        std::fflush(stdout);
        int received = 0;
        sigwait(&stopSignals, &received);
        exchange.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
