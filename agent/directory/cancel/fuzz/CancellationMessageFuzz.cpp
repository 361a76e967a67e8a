// Feeds arbitrary bytes to a node's router as a message from its transport
// to the cancellation endpoint's route. Whatever the bytes, the handler
// releases every request id it was given: the request table ends empty.
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "agent/spf/cancellation/RemoteCancellation.h"
#include "agent/spf/serialisation/UuidSerialisation.h"

using namespace agent::spf;

namespace {

constexpr int kTransport = 1;

struct Node {
    Node() {
        // The node of the seed corpus: bytes 0x10 to 0x1f.
        boost::uuids::uuid id{};
        for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(0x10 + i);
        router = std::make_shared<messaging::Router>(2);
        local = std::make_shared<messaging::LocalRouter>(id, 2);
        auto catalogue = std::make_shared<serialisation::SerialisationCatalogue>();
        catalogue->registerDeserialiser<boost::uuids::uuid>("binary", &serialisation::deserialiseUuid);
        cancellation = std::make_unique<cancellation::RemoteCancellation>(
            std::make_shared<cfrouterprovider::CFRouterProvider>(router, local), catalogue);
        cancellation->onTransportConnected({kTransport});
    }
    std::shared_ptr<messaging::Router> router;
    std::shared_ptr<messaging::LocalRouter> local;
    std::unique_ptr<cancellation::RemoteCancellation> cancellation;
};

Node& node() {
    static Node n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node& n = node();
    try {
        n.router->receiveFromTransport(kTransport, data, size);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    n.router->waitUntilIdle();
    n.local->waitUntilIdle();
    if (n.local->outstandingRequests() != 0) std::abort();
    return 0;
}
