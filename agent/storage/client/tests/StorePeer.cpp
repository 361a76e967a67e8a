// The storage's parties in processes of their own, over a broker:
//   store_peer host EXCHANGE FACTORY USER DIRECTORY|- STORAGE|-   container with the plug-ins named (- for none),
//                                       roots through configuration administration; "ready", and on SIGTERM
//                                       shut-down and "stopped". A storage host first withdraws the entries a
//                                       killed predecessor left in the directory.
//   store_peer copy EXCHANGE FOLDER PATH SIZE BLOCK    writes the pattern of PATH through a sink stream in
//                                       BLOCK-byte writes, reads it back through a source stream: "identical"
//   store_peer pending-read EXCHANGE FOLDER PATH        opens PATH, "reading", then one read: "read <n>" or
//                                       "error <text>"
//   store_peer sink-loop EXCHANGE FOLDER PATH BLOCK     writes the pattern of PATH block by block, flushing each:
//                                       "flushed <bytes>" after each flush, "error <text>" at the first failure
//   store_peer reserve EXCHANGE FOLDER PATH             reserves a shared stream below the user root: "<uuid>"
//   store_peer hold EXCHANGE FOLDER PATH                 opens PATH, writes and flushes a block of its pattern,
//                                       reserves a shared stream, "holding", and waits to be killed
//   store_peer load EXCHANGE FOLDER RECORDS SHARED      a file of its own written and read back through devices
//                                       and RECORDS lines "<FOLDER> <k>" appended to the shared stream: "done"
//   store_peer batch EXCHANGE                            hand-made batches and malformed messages: "ok"
// Exits 0, or prints what went wrong and exits 1.
#include <signal.h>
#include <unistd.h>

#include <boost/iostreams/stream.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "Pattern.h"
#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorage/messages/Conversions.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "vy/testing/AgentPeer.h"

namespace {

using namespace agent::core;
using namespace agent::persistentstorage;
namespace io = boost::iostreams;
namespace wire = agent::persistentstorage::messages;
using agent::directory::DirectoryServiceClient;

using vy::testing::agentpeer::fresh;
using vy::testing::agentpeer::say;

// A service that is gone shows as an error within the reply time-out.
transport::ClientTransportOptions options(const std::string& exchange) {
    return vy::testing::agentpeer::options(exchange, std::chrono::seconds(8));
}

struct Node {
    explicit Node(const std::string& exchange)
        : id(fresh()),
          pool(4, 0),
          transport(pool, id, options(exchange)),
          context(id, fresh(), pool, &transport, fresh),
          directory(context) {}
    boost::uuids::uuid id;
    foundation::concurrent::threadpool::ThreadPool pool;
    transport::ClientTransport transport;
    serviceutils::Context context;
    DirectoryServiceClient directory;
};

int runHost(const std::string& exchange, const std::string& factory, const std::string& user,
            const std::string& directoryPlugin, const std::string& storagePlugin) {
    using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;
    foundation::cppmicroservices::startFramework();
    auto admin = cppmicroservices::cm::makeConfigurationAdmin();
    auto registration =
        foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
    admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
        ->Update({{"factoryRootFolder", factory}, {"userRootFolder", user}})
        .get();
    container::ServiceContainer container(
        [exchange](foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node) {
            return std::make_unique<transport::ClientTransport>(pool, node, options(exchange));
        },
        8);
    std::vector<std::unique_ptr<container::PluginService>> services;
    if (directoryPlugin != "-")
        services.push_back(std::make_unique<container::PluginService>(container, directoryPlugin));
    if (storagePlugin != "-") {
        serviceutils::Context context(container.getNodeID(), fresh(), container, container.getTransport(), fresh);
        DirectoryServiceClient directory(context);
        if (directoryPlugin == "-")
            for (const auto& stale : directory.queryDirectoryForServiceUUIDs("persistentstorage"))
                directory.deregisterFromDirectoryService(stale);
        services.push_back(std::make_unique<container::PluginService>(container, storagePlugin));
    }
    for (auto& s : services) s->setup();
    say("ready");
    vy::testing::agentpeer::awaitSigterm();
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->preShutdown();
    for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->shutdown();
    say("stopped");
    registration.Unregister();
    foundation::cppmicroservices::stopFramework();
    return 0;
}

int copy(const std::string& exchange, const std::string& folder, const std::string& path, std::size_t size,
         std::size_t block) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    const auto content = agent::persistentstorage::test::pattern(path, size);
    {
        io::stream<PersistentStorageUserSink> out(
            client.makePersistentStorageUserSinkDevice(path, std::ios::trunc | std::ios::binary), block);
        out.exceptions(std::ios::badbit | std::ios::failbit);
        for (std::size_t at = 0; at < size; at += block)
            out.write(content.data() + at, static_cast<std::streamsize>(std::min(block, size - at)));
    }
    io::stream<PersistentStorageUserSource> in(client.makePersistentStorageUserSourceDevice(path, std::ios::binary),
                                               block);
    std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    say(back == content ? "identical" : "differs: " + std::to_string(back.size()) + " bytes back");
    return back == content ? 0 : 1;
}

int pendingRead(const std::string& exchange, const std::string& folder, const std::string& path) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    auto source = client.makePersistentStorageUserSourceDevice(path, std::ios::binary);
    if (!source.is_open()) return say("not opened"), 1;
    say("reading");
    char buffer[16];
    try {
        say("read " + std::to_string(source.read(buffer, sizeof buffer)));
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
    }
    // The dead service cannot take the close either.
    std::fflush(stdout);
    std::_Exit(0);
}

int sinkLoop(const std::string& exchange, const std::string& folder, const std::string& path, std::size_t block) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    constexpr std::size_t kMost = 64 << 20;
    const auto content = agent::persistentstorage::test::pattern(path, kMost);
    try {
        auto sink = client.makePersistentStorageUserSinkDevice(path, std::ios::trunc | std::ios::binary);
        if (!sink.is_open()) return say("error not opened"), 0;
        for (std::size_t at = 0; at + block <= kMost; at += block) {
            if (sink.write(content.data() + at, static_cast<std::streamsize>(block)) !=
                static_cast<std::streamsize>(block))
                return say("error write refused"), 0;
            if (!sink.flush()) return say("error flush refused"), 0;
            say("flushed " + std::to_string(at + block));
        }
    } catch (const std::exception& e) {
        say(std::string("error ") + e.what());
        std::fflush(stdout);
        std::_Exit(0);
    }
    say("done");
    return 0;
}

int reserve(const std::string& exchange, const std::string& folder, const std::string& path) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    say(to_string(client.reserveSharedStream(path, StorageRoot::User, std::nullopt)));
    return 0;
}

int hold(const std::string& exchange, const std::string& folder, const std::string& path) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    auto sink = client.makePersistentStorageUserSinkDevice(path, std::ios::trunc);
    if (!sink.is_open()) return say("not opened"), 1;
    const std::string block = agent::persistentstorage::test::pattern(path, 4096);
    if (sink.write(block.data(), static_cast<std::streamsize>(block.size())) !=
            static_cast<std::streamsize>(block.size()) ||
        !sink.flush())
        return say("write refused"), 1;
    (void)client.reserveSharedStream(path + ".shared", StorageRoot::User, std::nullopt);
    say("holding");
    for (;;) ::pause();
}

int load(const std::string& exchange, const std::string& folder, int records, const std::string& shared) {
    Node node(exchange);
    PersistentStorageDeviceClient client(folder, node.directory);
    std::string mine;
    for (int k = 0; k < records; ++k) mine += folder + " " + std::to_string(k) + "\n";
    {
        auto sink = client.makePersistentStorageUserSinkDevice("own.txt", std::ios::trunc);
        auto writer =
            client.makePersistentStorageWriteOnlyDevice(boost::uuids::string_generator()(shared), std::ios::app);
        if (!sink.is_open() || !writer.is_open()) return say("not opened"), 1;
        std::size_t at = 0;
        for (int k = 0; k < records; ++k) {
            const std::string line = folder + " " + std::to_string(k) + "\n";
            if (sink.write(line.data(), line.size()) != static_cast<std::streamsize>(line.size()) ||
                writer.write(line.data(), line.size()) != static_cast<std::streamsize>(line.size()) || !writer.flush())
                return say("write refused at " + std::to_string(k)), 1;
            at += line.size();
        }
    }
    io::stream<PersistentStorageUserSource> in(client.makePersistentStorageUserSourceDevice("own.txt", std::ios::in));
    std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (back != mine) return say("own file differs"), 1;
    say("done");
    return 0;
}

// Hand-made batches: several items answered in order, and messages that do
// not decode refused with nothing run.
int batch(const std::string& exchange) {
    Node node(exchange);
    auto send = node.directory.lookupUniqueServiceName("persistentstorage",
                                                       serviceutils::APIVersion(0, 1))["doServiceWorkWrapper"];
    namespace rq = wire::request;
    std::vector<wire::RequestItem> items(3);
    rq::OpenFileStream open;
    open.requestId = 11;
    open.folder = "batch";
    open.path = "made.txt";
    open.openMode = wire::toWireOpenMode(std::ios::out);
    open.root = rq::StorageRoot::User;
    items[0].set_OpenFileStream(open);
    rq::ListFolderContents list;
    list.requestId = 12;
    list.folder = "batch";
    list.root = rq::StorageRoot::User;
    list.filter = ".*";
    items[1].set_ListFolderContents(list);
    rq::getSharedStreamMode mode;
    mode.requestId = 13;
    items[2].set_getSharedStreamMode(mode);
    transport::Message request;
    wire::encodeAvroMessage(items, request);
    auto whole = request.toVector();
    auto reply = send(std::move(request)).get();
    std::vector<wire::ResponseItem> answers;
    wire::decodeAvroMessage(answers, const_cast<const transport::Message&>(reply).begin(),
                            const_cast<const transport::Message&>(reply).end());
    if (answers.size() != 3 || answers[0].get_OpenFileStreamResponse().requestId != 11 ||
        answers[1].get_ListFolderContentsResponse().requestId != 12 ||
        answers[2].get_getSharedStreamModeResponse().requestId != 13)
        return say("batch answered out of order"), 1;

    std::vector<std::vector<std::uint8_t>> malformed = {
        {whole.begin(), whole.end() - 5},                       // cut short
        {0xfe, 0xff, 0xff, 0xff, 0x0f},                         // an item count far beyond the message
        {0x02, 0x00, 0x02, 0xfe, 0xff, 0xff, 0xff, 0x0f, 'a'},  // a folder length beyond the message
        {0x02, 0x40, 0x00},                                     // a branch past the last
        {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00},       // a root outside its enumeration
    };
    for (auto& bytes : malformed) {
        try {
            send(transport::Message(bytes)).get();
            return say("a malformed batch was answered"), 1;
        } catch (const transport::TransportException&) {
            // the decoding error, as the method's failure
        }
    }
    say("ok");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: store_peer host|copy|pending-read|sink-loop|reserve|hold|load|batch EXCHANGE ...\n");
        return 2;
    }
    vy::testing::agentpeer::blockSigterm();
    const std::string mode = argv[1], exchange = argv[2];
    try {
        if (mode == "host" && argc == 7) return runHost(exchange, argv[3], argv[4], argv[5], argv[6]);
        if (mode == "copy" && argc == 7)
            return copy(exchange, argv[3], argv[4], std::stoul(argv[5]), std::stoul(argv[6]));
        if (mode == "pending-read" && argc == 5) return pendingRead(exchange, argv[3], argv[4]);
        if (mode == "sink-loop" && argc == 6) return sinkLoop(exchange, argv[3], argv[4], std::stoul(argv[5]));
        if (mode == "reserve" && argc == 5) return reserve(exchange, argv[3], argv[4]);
        if (mode == "hold" && argc == 5) return hold(exchange, argv[3], argv[4]);
        if (mode == "load" && argc == 6) return load(exchange, argv[3], std::stoi(argv[4]), argv[5]);
        if (mode == "batch" && argc == 3) return batch(exchange);
    } catch (const std::exception& e) {
        say(std::string("failed: ") + e.what());
        return 1;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
