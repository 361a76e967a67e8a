// Arbitrary bytes as a datagram from a peer: the admission filter and every
// reader of the wire format, then the input queue and a transport queue.
// The first byte picks the peer: registered, recently deregistered or unknown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeWire.h"
#include "TransportMessageQueue.h"

using namespace agent::nanomsgexchange;

namespace {

// Each member holds a reference to the one above it, so the declaration order must stay.
struct World {
    ExchangeHousekeeper keeper;
    ExchangeRouting routing{keeper};
    ExchangeAdmissionFilter filter{routing};
    World() {
        // Peer 1 stays registered as endpoint 256. Peer 2 registers as 257 and leaves at once, so
        // routing remembers it as deregistered. Peer 3 is never registered.
        if (!routing.registerTransportEndpoint(agent::nanomsg::NanoMsgHeader({1}), 256)) std::abort();
        if (!routing.registerTransportEndpoint(agent::nanomsg::NanoMsgHeader({2}), 257)) std::abort();
        routing.deregisterTransportEndpoint(257);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once and shared by all inputs; admit is const.
    static World world;
    // A first byte of 4 gives 1 + 4 % 3 = peer 2. Empty input has no byte to read and counts as
    // the unknown peer. The byte also stays in the message.
    const std::uint32_t peer = size == 0 ? 3 : 1 + data[0] % 3;
    const agent::core::transport::Message message(data, size);

    const bool admitted = world.filter.admit(peer, message);
    if (peer == 1 && !admitted) std::abort();
    const auto kind = wire::kindOf(message);
    // The kind needs 4 bytes: 3 must give no value, 4 must give one.
    if (kind.has_value() != (size >= 4)) std::abort();
    const auto msgid = wire::msgidOf(message);
    // A body too short for the 92-byte header must read as msgid zero, not as stray memory.
    if (size < 92 && wire::msgidValue(msgid) != 0) std::abort();
    // The volatile sink keeps the optimiser from dropping these reads, which run on short bodies
    // too.
    volatile std::uint32_t sink = wire::destinationEndpointOf(message) ^ wire::sourceEndpointOf(message) ^
                                  wire::payloadWordOf(message) ^
                                  std::uint32_t(wire::msgidValue(wire::controlValueOf(message)));
    (void)sink;
    (void)wire::destinationOf(message);
    (void)wire::sourceOf(message);
    if (size >= 92) {
        auto cancelled = wire::makeCancelledException(message);
        auto relayed = wire::relayAsAsyncMessage(message);
        // Relaying keeps the size. The exception is a bare header plus the 17 characters of
        // "Message cancelled", 109 bytes whatever the input's length.
        if (relayed.size() != size || cancelled.size() != 92 + 17) std::abort();
        (void)wire::makeUnknownServiceException(message);
        (void)wire::makeAliasFailedException(message);
    }

    // Both queues are new for each input, so no earlier envelope or backlog can make push or
    // enqueue refuse.
    ExchangeMessageInputQueue input;
    if (!input.push(agent::nanomsg::NanoMsgHeader({peer}, 1), message)) std::abort();
    auto item = input.pop();
    if (item.message.size() != size) std::abort();

    TransportMessageQueue queue;
    if (queue.enqueue(peer, 1, true, message) != EnqueueResult::Queued) std::abort();
    auto taken = queue.take(1, true);
    if (!taken || taken->size() != size) std::abort();
    return 0;
}
