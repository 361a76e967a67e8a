// Arbitrary requests to the directory's methods on its transport: the first
// byte picks the method, the rest is the request. Every request must end in
// an answer or the transport's error reply, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/directoryimpl/DirectoryService.h"

namespace {

using namespace agent::core;

struct Running {
    container::ServiceContainer container{container::ServiceContainer::localTransport(), 2};
    std::shared_ptr<service::ServiceBase> directory;
    std::vector<transport::Address> methods;

    Running() {
        std::shared_ptr<service::ServiceBuilderBase> builder;
        agent::directoryimpl::getBuilder(&builder);
        directory = builder->build();
        auto context = std::make_shared<serviceutils::Context>(
            container.getNodeID(), container.generateServiceInstance(), container, container.getTransport(),
            [this] { return container.generateRandomUUID(); });
        service::StartupConfiguration configuration(context);
        directory->attach(configuration);
        directory->setup(configuration);
        for (std::uint32_t i = 1; i <= 10; ++i)
            methods.push_back(container.getTransport()->makeAddress(context->getInstance(), i));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Running running;
    if (size == 0) return 0;
    const auto& to = running.methods[data[0] % running.methods.size()];
    try {
        running.container.getTransport()->sendWithReply(to, transport::Message(data + 1, size - 1)).get();
    } catch (const std::exception&) {
        // the error reply of a malformed request
    }
    return 0;
}
