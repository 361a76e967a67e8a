/*
 * Runs an exchange inside a host that hands in messages through postInboundMessage and supplies
 * the functions for sending. Posted messages go into the input queue, which the processor is given
 * along with the routing, transport queues, dispatcher and pump. start and stop share the
 * lifecycle mutex; posting does not take it, so a post is not held up by a stop that is joining
 * the processor.
 */
#include "agent/nanomsgexchange/LegacyExchangeConnector.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeEndpointClearer.h"
#include "ExchangeHousekeeper.h"
#include "ExchangeLog.h"
#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeMessageProcessor.h"
#include "ExchangeOutgoingMessagePump.h"
#include "ExchangeRouting.h"
#include "TransportMessageQueue.h"
#include "agent/core/container/ServiceContainer.h"

namespace agent::nanomsgexchange {

// Members are built in declaration order and destroyed in reverse, and later ones are handed
// earlier ones, so the order must stay: routing needs housekeeper, and dispatcher needs senders,
// instance and timeout.
struct LegacyExchangeConnector::Impl {
    Impl(core::container::ServiceContainer& container, ExchangeSenders sendFunctions)
        : instance(container.generateServiceInstance()), senders(std::move(sendFunctions)) {}

    const std::chrono::milliseconds timeout{2500};
    const boost::uuids::uuid instance;
    ExchangeMessageInputQueue input;
    ExchangeHousekeeper housekeeper;
    ExchangeRouting routing{housekeeper};
    ExchangeTransportQueues queues;
    // Kept as the exchange has it; the host decides what it posts.
    ExchangeAdmissionFilter admission{routing};
    const ExchangeSenders senders;
    ExchangeMessageDispatcher dispatcher{senders, instance, timeout};
    ExchangeOutgoingMessagePump pump{input, dispatcher, routing, queues, timeout};
    ExchangeEndpointClearer clearer{pump, routing, dispatcher, queues};
    ExchangeMessageProcessor processor{input, routing, queues, dispatcher, pump, clearer, housekeeper, {}};

    std::mutex lifecycle;
    bool started = false;
    bool stopping = false;
};

LegacyExchangeConnector::LegacyExchangeConnector(core::container::ServiceContainer& container, SendOne sendOne,
                                                 SendSeveral sendSeveral, SendPointer sendPointer)
    : impl_(std::make_unique<Impl>(
          container, ExchangeSenders{std::move(sendOne), std::move(sendSeveral), std::move(sendPointer)})) {}

LegacyExchangeConnector::~LegacyExchangeConnector() { stop(); }

void LegacyExchangeConnector::start() {
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    if (impl_->started) return;
    impl_->processor.start();
    impl_->started = true;
}

void LegacyExchangeConnector::stop() {
    std::lock_guard<std::mutex> lock(impl_->lifecycle);
    if (!impl_->started || impl_->stopping) return;
    impl_->stopping = true;
    // The stop request comes before the wake, so that a processor waiting on the input finds it on
    // waking. The pump and housekeeper go down after the join, since the processor was given both
    // and may use them until then.
    impl_->processor.requestStop();
    impl_->input.wake();
    impl_->processor.join();
    impl_->pump.stop();
    impl_->housekeeper.shutdown();
    impl_->started = false;
    impl_->stopping = false;
}

void LegacyExchangeConnector::postInboundMessage(Header&& envelope, Message&& message) {
    // The message is moved in but the envelope is not, so the warning can still read its ids. A
    // refusal is only logged; the caller gets no error.
    if (impl_->input.tryPush(envelope, std::move(message)) == ExchangeMessageInputQueue::PushResult::Queued) return;
    FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                        "Input queue refused message ID 0x" << hex(envelope.getNanoMsgID()) << " peer ID 0x"
                                                            << hex(envelope.getPeerID()));
}

}  // namespace agent::nanomsgexchange
