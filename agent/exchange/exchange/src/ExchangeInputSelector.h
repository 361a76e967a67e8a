#pragma once
// The thread that reads the exchange's socket: admitted datagrams go to the
// input queue, everything else gets an empty reply.
//
//   ExchangeInputSelector selector(socket, input, routing, admission, dispatcher);
//   selector.start();   // throws when the socket is closed
//   selector.stop();    // also done by the destructor; start may follow
//
// With legacy support published, datagrams that are no exchange messages
// go to it first; only what it refuses gets the empty reply.
//
// Each wake-up reads what is waiting, up to `maxBatch` datagrams. With a
// drain function set, they are queued without waking the queue's consumer
// and the drain function handles them on this thread right after.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeRouting.h"
#include "agent/nanomsg/NanoMessageConnection.h"
#include "agent/legacyclientsupport/LegacyClientSupport.h"
#include "agent/utils/SignallableSelectItem.h"

namespace agent::nanomsgexchange {

class ExchangeInputSelector {
public:
    ExchangeInputSelector(nanomsg::NanoMessageConnection& socket, ExchangeMessageInputQueue& input,
                          ExchangeRouting& routing, const ExchangeAdmissionFilter& admission,
                          const ExchangeMessageDispatcher& dispatcher);
    ~ExchangeInputSelector();
    ExchangeInputSelector(const ExchangeInputSelector&) = delete;
    ExchangeInputSelector& operator=(const ExchangeInputSelector&) = delete;

    static constexpr std::size_t maxBatch = 64;

    // Set before start; called after each batch read.
    void setDrain(std::function<void()> drain) { drain_ = std::move(drain); }
    void start();
    void stop();
    bool running() const { return running_; }
    // Hands later datagrams to support (null: none); returns once no call
    // into the previous one runs any more, so the caller may destroy it.
    void publishLegacySupport(legacyclientsupport::LegacyClientSupport* support);

private:
    void run(int socketFd);
    void handleReadable();
    // False when nothing was waiting.
    bool handleOne();
    static void logCaught();
    bool offerToLegacySupport(const nanomsg::NanoMsgHeader& envelope, core::transport::Message message);

    nanomsg::NanoMessageConnection& socket_;
    ExchangeMessageInputQueue& input_;
    ExchangeRouting& routing_;
    const ExchangeAdmissionFilter& admission_;
    const ExchangeMessageDispatcher& dispatcher_;
    std::function<void()> drain_;
    utils::SignallableSelectItem wake_;
    std::atomic<legacyclientsupport::LegacyClientSupport*> legacy_{nullptr};
    std::mutex legacyUse_;  // held while the selector is inside the published support
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace agent::nanomsgexchange
