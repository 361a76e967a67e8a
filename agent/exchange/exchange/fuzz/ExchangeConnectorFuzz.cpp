// Arbitrary datagrams into a running connector with recording sends: each
// input is a series of records (peer byte, 2-byte nanomsg id, length byte,
// bytes). Two peers register first, so addressed kinds reach the handlers;
// an input may also deregister them, alias them or fill their queues.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ExchangeWire.h"
#include "agent/core/container/ServiceContainer.h"
#include "agent/nanomsgexchange/LegacyExchangeConnector.h"

using namespace agent::nanomsgexchange;
using agent::core::transport::Message;
using agent::nanomsg::NanoMsgHeader;

namespace {

// Peer of the last datagram of an input: its challenge says the processor
// has handled everything before it.
constexpr std::uint32_t markerPeer = 99;

struct World {
    agent::core::container::ServiceContainer container{agent::core::container::ServiceContainer::noTransport(), 1};
    std::atomic<std::size_t> sent{0};
    std::mutex mutex;
    std::condition_variable markerSeen;
    bool marker = false;

    int sendOne(const NanoMsgHeader& h, Message m) {
        sent += m.size() + 1;
        if (h.getPeerID() == markerPeer) {
            std::lock_guard<std::mutex> lock(mutex);
            marker = true;
            markerSeen.notify_all();
        }
        return 0;
    }
    LegacyExchangeConnector connector{container,
                                      [this](const NanoMsgHeader& h, Message m) { return sendOne(h, std::move(m)); },
                                      [this](const NanoMsgHeader&, std::vector<Message> ms) {
                                          sent += ms.size();
                                          return 0;
                                      },
                                      [this](const NanoMsgHeader&, const Message* m) {
                                          if (m == nullptr) std::abort();
                                          sent += m->size() + 1;
                                          return 0;
                                      }};
    World() { connector.start(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One connector per input, so that what one input leaves queued cannot
    // hide a fault of the next.
    World world;
    for (std::uint32_t peer = 1; peer <= 2; ++peer) {
        world.connector.postInboundMessage(NanoMsgHeader({peer}, 1),
                                           wire::makeAck(ExchangeMessageKind::REGISTRATION, {}));
        world.connector.postInboundMessage(NanoMsgHeader({peer}, 2),
                                           wire::makeAck(ExchangeMessageKind::REGISTRATION_COMPLETION, {}));
    }
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::uint32_t peer = 1 + data[at] % 3;
        const std::uint32_t nnID = 3 + (std::uint32_t(data[at + 1]) << 8 | data[at + 2]);
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        at += 4;
        world.connector.postInboundMessage(NanoMsgHeader({0x11, peer}, nnID), Message(data + at, length));
        at += length;
    }
    world.connector.postInboundMessage(NanoMsgHeader({markerPeer}, 1),
                                       wire::makeAck(ExchangeMessageKind::REGISTRATION, {}));
    std::unique_lock<std::mutex> lock(world.mutex);
    if (!world.markerSeen.wait_for(lock, std::chrono::seconds(10), [&] { return world.marker; })) std::abort();
    lock.unlock();
    world.connector.stop();
    return 0;
}
