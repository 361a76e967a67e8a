// The directory's parties in processes of their own, over an exchange:
//   directory_peer host EXCHANGE PLUGIN      container with the plug-in; "ready", then on SIGTERM
//                                            pre-shut-down and shut-down, "stopped"
//   directory_peer service EXCHANGE NAME     one instance of NAME; "registered <uuid>", deregisters on SIGTERM
//   directory_peer listener EXCHANGE NAME    "listening", then "started <uuid>" / "stopped <uuid>" per notification
//   directory_peer load EXCHANGE NAME COUNT  COUNT instances registered, updated, looked up, every second one
//                                            deleted: "kept <uuid>" / "deleted <uuid>", then "done"
//   directory_peer malformed EXCHANGE        every method with requests cut short: "ok" when each was refused
// Exits 0, or prints what went wrong and exits 1.
#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "vy/testing/AgentPeer.h"

namespace {

using namespace agent::core;
namespace codec = agent::directoryinterfaces::serialisation;
using agent::directory::DirectoryServiceClient;

using vy::testing::agentpeer::fresh;
using vy::testing::agentpeer::options;
using vy::testing::agentpeer::say;

// One process's own transport and a context on it.
struct Node {
    // The context gets an instance id of its own, separate from the node id; runService registers
    // that instance.
    explicit Node(const std::string& exchange)
        : id(fresh()),
          pool(4, 0),
          transport(pool, id, options(exchange)),
          context(id, fresh(), pool, &transport, fresh) {}
    // Members are built in this order and destroyed in reverse. The transport uses the pool and
    // the context uses both, so moving a member would hand out something not yet built.
    boost::uuids::uuid id;
    foundation::concurrent::threadpool::ThreadPool pool;
    transport::ClientTransport transport;
    serviceutils::Context context;
};

int runHost(const std::string& exchange, const std::string& plugin) {
    // The container supplies its own pool and node id, and the exchange is captured by value so
    // the factory does not depend on the caller's string.
    container::ServiceContainer container(
        [exchange](foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node) {
            return std::make_unique<transport::ClientTransport>(pool, node, options(exchange));
        },
        4);
    // Declared after the container, so it is destroyed while the container still exists.
    container::PluginService directory(container, plugin);
    directory.setup();
    // Said after setup has returned, because the tests take this line as leave to send requests.
    say("ready");
    vy::testing::agentpeer::awaitSigterm();
    directory.preShutdown();
    directory.shutdown();
    say("stopped");
    return 0;
}

// Registers this process's own context as the instance, with one method at version 1.0, and keeps
// it registered until SIGTERM.
int runService(const std::string& exchange, const std::string& name) {
    Node node(exchange);
    DirectoryServiceClient directory(node.context);
    serviceutils::ServiceReference ref(name, node.context.getInstance(), node.id);
    // A refusal prints its reason and ends with exit code 1; the comma puts both into one return.
    if (!directory.registerServiceInstance(ref, {{"work", node.transport.makeAddress(ref.getInstance(), 1)}}, {},
                                           serviceutils::APIVersion(1, 0)))
        return say("registration refused"), 1;
    say("registered " + to_string(ref.getInstance()));
    vy::testing::agentpeer::awaitSigterm();
    // Done while the node still has its transport. "deregistered" follows once the call has
    // returned.
    directory.deregisterFromDirectoryService(ref.getInstance());
    say("deregistered");
    return 0;
}

// Prints a line per notification until SIGTERM. The node has to live that long, since
// notifications arrive over its transport.
int runListener(const std::string& exchange, const std::string& name) {
    Node node(exchange);
    DirectoryServiceClient directory(node.context);
    directory.registerForCallbacks(
        agent::directory::makeCallbackFunction([](const auto& n) { say("started " + to_string(n.instance)); },
                                               [](const auto& n) { say("stopped " + to_string(n.instance)); }),
        name);
    // Comes after the registration call has returned, so a service started on seeing this line is
    // not missed.
    say("listening");
    vy::testing::agentpeer::awaitSigterm();
    return 0;
}

// Takes each instance through registering, updating and looking up, and stops with exit code 1 at
// the first step that fails. A count of 0 prints just "done".
int load(const std::string& exchange, const std::string& name, int count) {
    Node node(exchange);
    DirectoryServiceClient directory(node.context);
    for (int i = 0; i < count; ++i) {
        // A fresh UUID each time, so instances from processes running side by side do not collide.
        serviceutils::ServiceReference ref(name, fresh(), node.id);
        if (!directory.registerServiceInstance(ref, {{"work", node.transport.makeAddress(ref.getInstance(), 1)}}, {},
                                               serviceutils::APIVersion(1, 0)))
            return say("registration refused"), 1;
        if (!directory.updateProperties(ref.getInstance(), {{"i", std::to_string(i)}})) return say("update refused"), 1;
        // Version 0 asks for the highest major version. The stub must already carry the value just
        // written, or the update was lost among the other processes' changes.
        auto stub = directory.lookupServiceInstance(ref.getInstance(), serviceutils::APIVersion(0));
        auto it = stub.getMetadata().find("i");
        if (it == stub.getMetadata().end() || it->second != std::to_string(i)) return say("lookup lost the update"), 1;
        // With a count of 10, i = 1, 3, 5, 7 and 9 are deleted and the five even ones stay.
        if (i % 2) {
            directory.deregisterFromDirectoryService(ref.getInstance());
            say("deleted " + to_string(ref.getInstance()));
        } else {
            say("kept " + to_string(ref.getInstance()));
        }
    }
    say("done");
    return 0;
}

// Asks the directory for its own method addresses, then sends three broken requests to each of ten
// methods, 30 in all. Each must fail with a TransportException, and at the end no instance named
// "half" may exist.
int malformed(const std::string& exchange) {
    Node node(exchange);
    // Blocks until the reply is there. An error reply comes out as an exception, which the loop
    // below relies on.
    auto send = [&](const transport::Address& to, transport::Message m) {
        return node.transport.sendWithReply(to, std::move(m)).get();
    };
    // The reply is a temporary that lives to the end of this statement, so the view stays valid
    // while it is decoded.
    auto self = codec::lookup::DeserialiseResponse(
        send(getWellKnowAddressFor(transport::WellKnownName::Directory),
             codec::lookup::SerialiseRequest(transport::wellKnownDirectoryUUID(), serviceutils::APIVersion(0)))
            .makeView());
    serviceutils::ServiceReference ref("half", fresh(), node.id);
    // Well-formed requests under the names the directory lists its methods by. They are never sent
    // whole and serve just as material for the cut ones.
    std::map<std::string, transport::Message> valid;
    valid.emplace("registerWithDirectoryService",
                  codec::registration::SerialiseRequest(ref, {{"m", node.transport.makeAddress(ref.getInstance(), 1)}},
                                                        {{"k", "v"}}, serviceutils::APIVersion(1, 0)));
    valid.emplace("deregisterFromDirectoryService", codec::deregistration::SerialiseRequest(ref.getInstance()));
    valid.emplace("findServiceInstances", codec::findinstances::SerialiseRequest("half"));
    valid.emplace("findServiceInstancesMeta", codec::findinstancesmetadata::SerialiseRequest("half", {{"k", "v"}}));
    valid.emplace("updateProperties", codec::updateproperties::SerialiseRequest(ref.getInstance(), {{"k", "v"}}));
    valid.emplace("removeProperties", codec::removeproperties::SerialiseRequest(ref.getInstance(), {"k"}));
    valid.emplace("lookupServiceInstance",
                  codec::lookup::SerialiseRequest(ref.getInstance(), serviceutils::APIVersion(0)));
    auto listenerAddress = node.transport.makeAddress(fresh(), 0);
    valid.emplace("registerForCallbacks",
                  codec::registerforcallbacks::SerialiseRequest(listenerAddress, std::string("half"), boost::none));
    valid.emplace("deregisterFromCallbacks", codec::deregisterfromcallbacks::SerialiseRequest(fresh()));
    valid.emplace("registerForCallbacksRetrospectively", codec::registerforcallbacksretrospective::SerialiseRequest(
                                                             listenerAddress, true, boost::none, boost::none));
    const std::vector<std::uint8_t> huge = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    for (const auto& [method, request] : valid) {
        std::vector<transport::Message> bad;
        // One byte short, then half: a 20-byte request is sent as 19 bytes and as 10. The request
        // must not be empty, or size() - 1 would wrap around.
        bad.emplace_back(request.data(), request.size() - 1);
        bad.emplace_back(request.data(), request.size() / 2);
        bad.emplace_back(huge);
        for (auto& m : bad) {
            try {
                // at() throws std::out_of_range if the directory does not list the method. The
                // handler below does not take that, so main reports it as a failure and it cannot
                // pass for a refusal.
                send(self.getMethods().at(method), std::move(m));
                return say(method + " took a malformed request"), 1;
            } catch (const transport::TransportException&) {
                // the directory's error reply
            }
        }
    }
    // A well-formed search with an empty filter, so it would list an instance named "half"
    // whatever its metadata. It also shows that the directory still answers after the broken
    // requests.
    auto found = codec::findinstancesmetadata::DeserialiseResponse(
        send(self.getMethods().at("findServiceInstancesMeta"),
             codec::findinstancesmetadata::SerialiseRequest("half", {}))
            .makeView());
    if (!found.empty()) return say("a malformed registration got in"), 1;
    say("ok");
    return 0;
}

}  // namespace

// Exits with 2 for bad arguments and 1 for a failed run. SIGTERM is blocked before a mode starts
// its thread pool, because new threads inherit the signal mask of the thread that creates them.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: directory_peer host|service|listener|load|malformed EXCHANGE ...\n");
        return 2;
    }
    // SIGTERM is taken by sigwait alone, in every thread.
    vy::testing::agentpeer::blockSigterm();
    std::string mode = argv[1], exchange = argv[2];
    try {
        // Each mode insists on its exact number of arguments; a known mode with the wrong number
        // falls through to the error at the end.
        if (mode == "host" && argc == 4) return runHost(exchange, argv[3]);
        if (mode == "service" && argc == 4) return runService(exchange, argv[3]);
        if (mode == "listener" && argc == 4) return runListener(exchange, argv[3]);
        // atoi gives 0 for text that is no number, so such a count registers nothing.
        if (mode == "load" && argc == 5) return load(exchange, argv[3], std::atoi(argv[4]));
        if (mode == "malformed" && argc == 3) return malformed(exchange);
    } catch (const std::exception& e) {
        say(e.what());
        return 1;
    }
    std::fprintf(stderr, "bad arguments\n");
    return 2;
}
