// The daemon's command loop and update installer on the configured control
// channel, fed the way the update-server client will feed it: every file
// renamed into the inbox folder is moved to /opt/compressed/ and its name
// appended to the installer's queue, without waking it.
//   installer_probe <applications folder> <inbox folder>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "Configuration.h"
#include "Dispatcher.h"
#include "UCMConsumer.h"

namespace {

std::atomic<vy::daemon::Dispatcher*> g_dispatcher{nullptr};

void onSigterm(int) {
    if (auto* d = g_dispatcher.load()) d->Stop();
}

void deliverInbox(const std::string& inbox, const std::shared_ptr<vy::daemon::UCMConsumer>& installer) {
    namespace fs = std::filesystem;
    for (;;) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(inbox, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;  // still being written
            fs::create_directories(vy::daemon::kCompressedFolder, ec);
            fs::copy_file(entry.path(), vy::daemon::kCompressedFolder + name, fs::copy_options::overwrite_existing, ec);
            if (ec) std::cerr << "cannot deliver " << name << ": " << ec.message() << std::endl;
            fs::remove(entry.path(), ec);
            installer->GetQueue()->Push({name});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: installer_probe <applications folder> <inbox folder>" << std::endl;
        return 2;
    }
    ::signal(SIGTERM, onSigterm);
    ::signal(SIGCHLD, SIG_IGN);  // as in the daemon
    char host[254] = {};
    ::gethostname(host, sizeof host - 1);
    vy::daemon::BoardDeployDaemonConfiguration configuration;
    auto* dispatcher = new vy::daemon::Dispatcher(argv[1], host, configuration);  // lives until _exit
    g_dispatcher.store(dispatcher);
    auto installer =
        std::make_shared<vy::daemon::UCMConsumer>(std::shared_ptr<vy::daemon::Dispatcher>(dispatcher, [](auto*) {}));
    std::thread([installer] { installer->Run(); }).detach();
    std::thread(deliverInbox, std::string(argv[2]), installer).detach();
    std::cout << "installer probe started" << std::endl;
    dispatcher->RunCommandLoop();
    std::cout.flush();
    _exit(0);
}
