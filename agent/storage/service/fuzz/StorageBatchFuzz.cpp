// Arbitrary batches to the storage service's method on its transport, the
// service set up beside the directory with roots in a fresh temporary
// folder. Every batch must end in an answer or the transport's error reply,
// never a crash or an allocation beyond the message.
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "agent/core/container/ServiceContainer.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/PersistentStorageService.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"

namespace {

using namespace agent::core;

std::shared_ptr<service::ServiceBase> start(container::ServiceContainer& container,
                                            void (*getBuilder)(std::shared_ptr<service::ServiceBuilderBase>*),
                                            std::shared_ptr<serviceutils::Context>& context) {
    std::shared_ptr<service::ServiceBuilderBase> builder;
    getBuilder(&builder);
    auto built = builder->build();
    context = std::make_shared<serviceutils::Context>(container.getNodeID(), container.generateServiceInstance(),
                                                      container, container.getTransport(),
                                                      [&container] { return container.generateRandomUUID(); });
    service::StartupConfiguration configuration(context);
    built->attach(configuration);
    built->setup(configuration);
    return built;
}

struct Running {
    container::ServiceContainer container{container::ServiceContainer::localTransport(), 2};
    // The directory is loaded as its plug-in, the way the container runs it.
    std::unique_ptr<container::PluginService> directory;
    std::shared_ptr<serviceutils::Context> storageContext;
    std::shared_ptr<service::ServiceBase> storage;
    serviceutils::ServiceStub stub;

    Running() {
        char folder[] = "/tmp/storage-fuzz-XXXXXX";
        const std::string base = mkdtemp(folder);
        foundation::cppmicroservices::startFramework();
        auto admin = cppmicroservices::cm::makeConfigurationAdmin();
        admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
            ->Update({{"factoryRootFolder", base + "/factory"}, {"userRootFolder", base + "/user"}})
            .get();
        foundation::cppmicroservices::getFramework()
            .GetBundleContext()
            .RegisterService<cppmicroservices::service::cm::ConfigurationAdmin>(admin);
        directory = std::make_unique<container::PluginService>(container, REGISTRY_SERVICE_PLUGIN);
        directory->setup();
        storage = start(container, agent::persistentstorage::getBuilder, storageContext);
        agent::directory::DirectoryServiceClient client(*storageContext);
        stub = client.lookupUniqueServiceName("persistentstorage", serviceutils::APIVersion(0, 1));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Running running;
    try {
        running.stub["doServiceWorkWrapper"](transport::Message(data, size)).get();
    } catch (const std::exception&) {
        // the error reply of a malformed batch
    }
    return 0;
}
