/*
 * Runs a real plug-in through load, set-up, a request, pre-shut-down and shut-down, and checks the
 * refusals for unusable libraries and the container's ids. The plug-in cases run in a child
 * process and report through its exit code and stderr. The main case reads a journal kept inside
 * the plug-in to prove the order of the stages.
 */
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <thread>

#include "agent/core/container/ServiceContainer.h"
#include "vy/testing/Process.h"

namespace agent::core::container::test {
namespace {

using Journal = std::vector<std::string> (*)();
using EchoAddress = transport::Address (*)(service::ServiceBase&);

std::string text(const transport::Message& m) { return std::string(m.begin(), m.end()); }
transport::Message text(const std::string& s) {
    return transport::Message(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Loading a plug-in changes the process for good: each case runs in a child.
int fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    return 1;
}

int driveThePlugin() {
    // Declared before the plug-in so that it is destroyed after it.
    ServiceContainer container(ServiceContainer::localTransport(), 4);
    PluginService plugin(container, TEST_PLUGIN_PATH);
    if (plugin.service().serviceName() != "echo") return fail("wrong service name");
    if (!plugin.service().getInstance().is_nil()) return fail("instance before set-up");
    plugin.setup();
    auto instance = plugin.service().getInstance();
    if (instance.is_nil() || instance != plugin.context()->getInstance()) return fail("instance not from the context");
    if (plugin.context()->getTransportEvents() != &container.transportEvents())
        return fail("context does not carry the container's transport events");
    auto reference = plugin.service().getServiceReference();
    if (reference.getServiceName() != "echo" || reference.getNodeID() != container.getNodeID())
        return fail("reference does not name the service and node");

    // RTLD_NOLOAD only finds the copy that is already loaded, so the journal read here is the one
    // the service writes to. The plug-in was opened with RTLD_LOCAL, so its symbols have to be
    // looked up through a handle.
    void* self = ::dlopen(TEST_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto journal = reinterpret_cast<Journal>(::dlsym(self, "vyTestPluginJournal"));
    auto echoAddress = reinterpret_cast<EchoAddress>(::dlsym(self, "vyTestPluginEchoAddress"));
    if (!journal || !echoAddress) return fail("test symbols missing");
    auto address = echoAddress(plugin.service());
    auto reply = container.getTransport()->sendWithReply(address, text("hi")).get();
    if (text(reply) != "re:hi") return fail("echo answered " + text(reply));
    // The posted task runs on a pool thread, so its entry may come late. Waiting for two entries,
    // "setup" and the task's, before going on keeps "preShutdown" from landing ahead of the task
    // in the journal.
    if (!vy::testing::waitFor([&] { return journal().size() >= 2; })) return fail("posted work did not run");

    plugin.preShutdown();
    try {
        // The address is still the one that answered above; after pre-shut-down the same request
        // has to end in a TransportException, and a normal reply fails the case.
        container.getTransport()->sendWithReply(address, text("hi")).get();
        return fail("answered after pre-shut-down");
    } catch (const transport::TransportException&) {
    }
    plugin.shutdown();
    // The refused request leaves no entry, as the echo method does not write to the journal.
    std::vector<std::string> expected = {"setup", "posted work ran", "preShutdown", "shutdown"};
    if (journal() != expected) return fail("journal differs");
    return 0;
}

TEST(PluginService, LoadsAPluginThroughGetBuilderAndDrivesItsLifeCycle) {
    auto r = vy::testing::runInChild(driveThePlugin);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
}

TEST(PluginService, ALibraryWithoutGetBuilderOrMissingIsRefusedWithItsPath) {
    auto r = vy::testing::runInChild([] {
        // No transport is needed, since both plug-ins are refused in the constructor, before any
        // set-up.
        ServiceContainer container(ServiceContainer::noTransport(), 1);
        try {
            PluginService missing(container, "/nonexistent/libnothing.so");
            return fail("missing library loaded");
        } catch (const std::runtime_error& e) {
            // rfind with position 0 tests for a prefix: the text after the colon comes from
            // dlerror and depends on the system.
            if (std::string(e.what()).rfind("Cannot load plug-in /nonexistent/libnothing.so: ", 0) != 0)
                return fail(e.what());
        }
        try {
            // A library that loads but lacks the entry point, so this reaches the second check in
            // the constructor and not the dlopen failure.
            PluginService noEntry(container, "libm.so.6");
            return fail("library without getBuilder accepted");
        } catch (const std::runtime_error& e) {
            if (std::string(e.what()) != "Plug-in libm.so.6 has no getBuilder") return fail(e.what());
        }
        if (container.getTransport() != nullptr) return fail("transport without factory");
        return 0;
    });
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
}

TEST(ServiceContainer, UuidsAreFreshAndTheNodeIsFixed) {
    ServiceContainer container(ServiceContainer::localTransport(), 2);
    EXPECT_NE(container.generateServiceInstance(), container.generateServiceInstance());
    EXPECT_FALSE(container.getNodeID().is_nil());
    ASSERT_NE(container.getTransport(), nullptr);
    // The factory is handed the container's node id, so the transport must report the same one.
    EXPECT_EQ(container.getTransport()->getNodeID(), container.getNodeID());
    EXPECT_EQ(container.getTransport()->getEndpointID(), 256u);
}

}  // namespace
}  // namespace agent::core::container::test
