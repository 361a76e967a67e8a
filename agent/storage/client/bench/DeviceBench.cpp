// Device write and read throughput over the broker (a broker process and a
// storage container process, the client here) and over the direct path
// (the plug-ins in this process). Each block is one write and one flush
// request, each read one read request; the engine alone is
// agent_store_bench's EngineWriteFlush and EngineRead of the same blocks.
//   agent_store_client_bench [MIB]      MIB: data per row (default 32; an eighth of it for 4 KiB over the broker)
// Ends with one line for programs that read the figures, MiB/s per path,
// direction and block:
//   summary broker_write_4096=2.9 broker_read_4096=4.8 ... direct_read_1048576=673.4
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"

extern char** environ;

namespace {

using namespace agent::persistentstorage;
using Clock = std::chrono::steady_clock;
namespace transport = agent::core::transport;

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        if (out) std::fclose(out);
    }
};

// Starts argv with its output on a pipe and waits for the line ready.
bool start(Child& child, std::vector<std::string> args, const std::string& ready) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) return false;
    child.out = ::fdopen(fds[0], "r");
    char line[512];
    while (std::fgets(line, sizeof line, child.out))
        if (ready + "\n" == line) return true;
    return false;
}

double mibPerSecond(std::size_t bytes, Clock::duration d) {
    return bytes / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

struct Figures {
    double write = 0, read = 0;
};

// Writes total bytes in blocks through a sink, then reads them back through a source.
Figures throughput(PersistentStorageDeviceClient& client, const std::string& path, std::size_t block,
                   std::size_t total) {
    const std::vector<char> bytes(block, 'z');
    Figures f;
    {
        auto sink = client.makePersistentStorageUserSinkDevice(path, std::ios::binary | std::ios::trunc);
        auto t = Clock::now();
        for (std::size_t at = 0; at < total; at += block) {
            if (sink.write(bytes.data(), block) != static_cast<std::streamsize>(block)) std::abort();
            sink.flush();
        }
        f.write = mibPerSecond(total, Clock::now() - t);
    }
    auto source = client.makePersistentStorageUserSourceDevice(path, std::ios::binary);
    std::vector<char> buffer(block);
    std::size_t got = 0;
    auto t = Clock::now();
    for (std::streamsize n; (n = source.read(buffer.data(), block)) > 0;) got += n;
    f.read = mibPerSecond(got, Clock::now() - t);
    if (got != total) std::abort();
    return f;
}

// Prints the row and keeps its figures, under key, for the summary line.
void row(const char* path, const char* key, std::size_t block, const Figures& f, std::ostringstream& summary) {
    std::printf("%-22s %9zu %12.1f %12.1f\n", path, block, f.write, f.read);
    summary << ' ' << key << "_write_" << block << '=' << f.write << ' ' << key << "_read_" << block << '=' << f.read;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t total = (argc > 1 ? std::stoul(argv[1]) : 32) << 20;
    char folder[] = "/tmp/store-client-bench-XXXXXX";
    const std::string base = ::mkdtemp(folder);
    const std::string exchange = "ipc://" + base + "/exchange";
    std::printf("%-22s %9s %12s %12s\n", "path", "block", "write MiB/s", "read MiB/s");
    std::ostringstream summary;
    summary << "summary";
    {
        Child broker, host;
        if (!start(broker, {AGENT_BROKER, exchange}, "bound") ||
            !start(host,
                   {STORE_PEER, "host", exchange, base + "/factory", base + "/user", REGISTRY_SERVICE_PLUGIN,
                    STORE_SERVICE_PLUGIN},
                   "ready")) {
            std::fprintf(stderr, "cannot start the broker and the storage host\n");
            return 1;
        }
        const auto node = boost::uuids::random_generator()();
        foundation::concurrent::threadpool::ThreadPool pool(4, 0);
        transport::ClientTransportOptions options;
        options.exchangeAddress = exchange;
        transport::ClientTransport t(pool, node, options);
        agent::core::serviceutils::Context context(node, boost::uuids::random_generator()(), pool, &t,
                                                   [] { return boost::uuids::random_generator()(); });
        agent::directory::DirectoryServiceClient directory(context);
        PersistentStorageDeviceClient client("broker", directory);
        for (std::size_t block : {std::size_t(4096), std::size_t(1) << 20})
            row("device over the broker", "broker", block,
                throughput(client, "f", block, block == 4096 ? total / 8 : total), summary);
    }
    {
        using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;
        foundation::cppmicroservices::startFramework();
        auto admin = cppmicroservices::cm::makeConfigurationAdmin();
        auto registration =
            foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
        admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
            ->Update({{"factoryRootFolder", base + "/factory"}, {"userRootFolder", base + "/user"}})
            .get();
        agent::core::container::ServiceContainer container(agent::core::container::ServiceContainer::localTransport(),
                                                           8);
        agent::core::container::PluginService directoryService(container, REGISTRY_SERVICE_PLUGIN);
        agent::core::container::PluginService storageService(container, STORE_SERVICE_PLUGIN);
        directoryService.setup();
        storageService.setup();
        {
            agent::directory::DirectoryServiceClient directory(*directoryService.context());
            PersistentStorageDeviceClient client("direct", directory);
            for (std::size_t block : {std::size_t(4096), std::size_t(1) << 20})
                row("device, direct path", "direct", block, throughput(client, "f", block, total), summary);
        }
        storageService.shutdown();
        registration.Unregister();
        foundation::cppmicroservices::stopFramework();
    }
    std::filesystem::remove_all(base);
    std::printf("%s\n", summary.str().c_str());
    return 0;
}
