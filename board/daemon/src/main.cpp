// board_deploy_daemon: takes the host's control commands over DDS and runs
// the applications of one applications folder.

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "Configuration.h"
#include "Dispatcher.h"
#include "LogMessageDispatcher.h"
#include "OTAClient.h"
#include "UCMConsumer.h"

namespace {

std::atomic<vy::daemon::Dispatcher*> g_dispatcher{nullptr};

void onSigterm(int) {
    vy::daemon::Dispatcher* dispatcher = g_dispatcher.load();
    if (dispatcher) dispatcher->Stop();
}

}  // namespace

int main(int argc, char** argv) {
    std::cout << "Initializing ara::exec daemon..." << std::endl;

    struct sigaction term {};
    term.sa_handler = onSigterm;
    sigemptyset(&term.sa_mask);
    term.sa_flags = 0;
    if (sigaction(SIGTERM, &term, nullptr) != 0) {
        std::cerr << "Cannot register signal handler for SIGTERM" << std::endl;
        std::exit(1);
    }
    // Children are reaped by the system; they are watched through pidfds.
    struct sigaction child {};
    child.sa_handler = SIG_IGN;
    sigemptyset(&child.sa_mask);
    child.sa_flags = 0;
    if (sigaction(SIGCHLD, &child, nullptr) != 0) {
        std::cerr << "Cannot ignore signal handler for SIGCHLD" << std::endl;
        std::exit(1);
    }

    if (argc != 2) {
        std::cerr << "Usage: ./board_deploy_daemon <APPS_PATH>" << std::endl;
        return 1;
    }

    char buffer[254] = {};
    std::string hostName;
    if (gethostname(buffer, sizeof buffer) != 0) {
        std::cerr << "Unable to get host name error :" << std::strerror(errno) << std::endl;
        hostName = "host_linux";
    } else {
        buffer[sizeof buffer - 1] = '\0';
        hostName = buffer;
    }

    vy::daemon::BoardDeployDaemonConfiguration configuration;

    // Lives until the process ends; threads of the DDS library call into it.
    auto* dispatcher = new vy::daemon::Dispatcher(argv[1], hostName, configuration);
    g_dispatcher.store(dispatcher);
    std::cout << "ara::exec daemon started..." << std::endl;

    auto logForwarder = std::make_shared<vy::daemon::LogMessageDispatcher>(hostName, configuration);
    std::thread([logForwarder] { logForwarder->Run(); }).detach();

    std::error_code ec;
    bool otaEnabled = std::filesystem::exists(vy::daemon::kUpdateClientConfigPath, ec);
    std::cout << "isOTAEnabled: " << (otaEnabled ? 1 : 0) << std::endl;
    if (otaEnabled) {
        // The dispatcher lives until the process ends; nothing deletes it.
        auto installer = std::make_shared<vy::daemon::UCMConsumer>(
            std::shared_ptr<vy::daemon::Dispatcher>(dispatcher, [](vy::daemon::Dispatcher*) {}));
        auto otaClient = std::make_shared<vy::daemon::OTAClient>(installer.get());
        std::cout << "Starting UCMConsumer thread" << std::endl;
        std::thread installerThread([installer] { installer->Run(); });
        std::cout << "Spawned UCM consumer thread" << std::endl;
        installerThread.detach();
        std::cout << "Starting OTAClient thread" << std::endl;
        std::thread otaThread([otaClient] { otaClient->Run(); });
        std::cout << "Spawned OTAClient thread" << std::endl;
        otaThread.detach();
    }

    dispatcher->RunCommandLoop();
    dispatcher->JoinSupervision();
    logForwarder->Stop();

    std::cout << "Exiting ara::exec daemon..." << std::endl;
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Library threads (DDS, supervision) still run: leave without static
    // destruction pulling objects from under them.
    _exit(0);
}
