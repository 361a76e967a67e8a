#pragma once
// A "persistentstorage" 0.1 instance on a container's transport whose
// answers a test writes by hand, beside the directory plug-in: the client
// finds it as it finds the real service, on the same node and with no
// direct-call proxy, so every call is a message.

#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"

namespace agent::persistentstorage::test {

namespace wire = messages;
namespace rq = messages::request;
namespace rs = messages::response;

// The text of what f throws, or "no error".
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

class ScriptedService {
public:
    using Answer = std::function<core::transport::Message(const std::vector<wire::RequestItem>&)>;

    using Accessor =
        serviceinterface::DirectCallProxyAccessor<persistentstorageinterfaces::IPersistentStorageServiceProxy>;

    // With emptyAccessor the reference names an accessor that holds no proxy.
    explicit ScriptedService(const std::string& directoryPlugin, bool emptyAccessor = false)
        : directoryService(container, directoryPlugin) {
        directoryService.setup();
        directory = std::make_unique<directory::DirectoryServiceClient>(*directoryService.context());
        core::serviceutils::ServiceReference reference("persistentstorage", boost::uuids::random_generator()(),
                                                       container.getNodeID());
        if (emptyAccessor) {
            reference.setDirectCallAccessor(accessor.address());
            reference.setAccessorTypeTag(Accessor::typeTag());
        }
        address = container.getTransport()->makeAddress(reference.getInstance(), 1);
        container.getTransport()->registerHandler(address, [this](core::transport::MessageView request) {
            std::vector<wire::RequestItem> items;
            wire::decodeAvroMessage(items, request.begin(), request.end());
            Answer answer;
            {
                std::lock_guard<std::mutex> lock(mutex);
                received.insert(received.end(), items.begin(), items.end());
                answer = script;
            }
            arrived.notify_all();
            return answer(items);
        });
        directory->registerServiceInstance(reference, {{"doServiceWorkWrapper", address}}, {},
                                           core::serviceutils::APIVersion(0, 1));
    }

    // Returns once no answer is being written any more.
    ~ScriptedService() { container.getTransport()->unregisterHandler(address); }
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    void answer(Answer a) {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(a);
    }
    // The same response items for every request.
    void answerWith(std::vector<wire::ResponseItem> items) {
        answer([items](const std::vector<wire::RequestItem>&) { return encode(items); });
    }
    std::vector<wire::RequestItem> requests() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
    // Requests are taken in on the transport's threads: waits until count
    // have arrived (or 10 s passed) and returns them.
    std::vector<wire::RequestItem> requests(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
        return received;
    }

    template <typename Item>
    static core::transport::Message encode(const std::vector<Item>& items) {
        core::transport::Message m;
        wire::encodeAvroMessage(items, m);
        return m;
    }

    Accessor accessor;
    core::container::ServiceContainer container;
    core::container::PluginService directoryService;
    std::unique_ptr<directory::DirectoryServiceClient> directory;

private:
    core::transport::Address address;
    std::mutex mutex;
    std::condition_variable arrived;
    Answer script = [](const std::vector<wire::RequestItem>&) { return encode(std::vector<wire::ResponseItem>{}); };
    std::vector<wire::RequestItem> received;
};

}  // namespace agent::persistentstorage::test
