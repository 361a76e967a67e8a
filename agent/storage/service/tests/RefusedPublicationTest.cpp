// The storage plug-in beside a directory that refuses every publication.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <algorithm>
#include <filesystem>

#include "agent/core/container/ServiceContainer.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

namespace codec = directoryinterfaces::serialisation;
using core::transport::Message;
using core::transport::MessageView;
using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;
using Accessor = serviceinterface::DirectCallProxyAccessor<persistentstorageinterfaces::IPersistentStorageServiceProxy>;

// Answers the directory look-up at the well-known address with a stub whose
// registration method says no.
void refuseRegistrations(core::transport::Transport& transport, const boost::uuids::uuid& node) {
    const auto instance = boost::uuids::random_generator()();
    const auto refuse = transport.makeAddress(instance, 1);
    const auto deregister = transport.makeAddress(instance, 2);
    transport.registerHandler(refuse, [](MessageView) { return codec::registration::SerialiseResponse(0, false); });
    transport.registerHandler(deregister, [](MessageView) { return codec::deregistration::SerialiseResponse(0); });
    core::serviceutils::ServiceStub stub(
        core::serviceutils::ServiceReference("directory", core::transport::wellKnownDirectoryUUID(), node),
        core::serviceutils::APIVersion(0),
        {{"registerWithDirectoryService", refuse}, {"deregisterFromDirectoryService", deregister}}, {});
    transport.registerHandler(getWellKnowAddressFor(core::transport::WellKnownName::Directory),
                              [stub](MessageView) { return codec::lookup::SerialiseResponse(0, stub); });
}

TEST(RefusedPublication, FailsTheSetUpWithTheProxyDetachedAndTheEngineGone) {
    foundation::cppmicroservices::startFramework();
    auto admin = cppmicroservices::cm::makeConfigurationAdmin();
    auto registration =
        foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
    vy::testing::TempDir dir("refused");
    admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
        ->Update({{"factoryRootFolder", dir / "factory"}, {"userRootFolder", dir / "user"}})
        .get();
    foundation::log::setLevelMask("agent::persistentstorage", 0xffff);

    core::container::ServiceContainer container;
    refuseRegistrations(*container.getTransport(), container.getNodeID());
    core::container::PluginService storage(container, STORE_SERVICE_PLUGIN);
    foundation::log::CaptureSink capture;
    try {
        storage.setup();
        ADD_FAILURE() << "set-up succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to register with directory service");
    }
    const auto records = capture.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const foundation::log::Record& r) {
        return r.channel == "agent::persistentstorage" && r.level == 512 && r.text == "Registration failed";
    }));
    auto reference = storage.service().getServiceReference();
    const auto* accessor = Accessor::fromReference(reference.getDirectCallAccessor(), reference.getAccessorTypeTag());
    ASSERT_NE(accessor, nullptr);
    EXPECT_FALSE(accessor->get());
    // The engine went with it: its roots were made, and a shut-down after
    // the failure takes down only what is left.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "user"));
    storage.shutdown();

    registration.Unregister();
    foundation::cppmicroservices::stopFramework();
}

}  // namespace
}  // namespace agent::persistentstorage::test
