#pragma once
// The consumer of the exchange's inbound traffic: one thread takes each
// (envelope, message) from the input queue, checks that the sender may send
// it, acts on its kind and sends the acknowledgement the kind calls for.
//
//   ExchangeMessageProcessor processor(input, routing, queues, dispatcher, pump, clearer, housekeeper, {});
//   processor.start();
//   ...
//   processor.requestStop();  input.wake();  processor.join();
//
// Messages under 4 bytes and envelopes without a peer id are dropped; a
// message that fails the sender check, and a kind the exchange does not
// take from clients, are answered with an empty message. A peer that
// deregistered lately may only ask again for its last message, and is
// told there is nothing (the 4-byte time-out reply). A failure while one
// message is handled is logged and the next one is handled.
//
// The thread that received datagrams may handle them itself (drainInline),
// sparing two hand-offs per message; one consumer handles the queue at a
// time, in its order, so the thread and the receiver never overtake each
// other. A deregistration, whose owner's callback may take its time, is
// left to the thread together with what queued behind it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "ExchangeEndpointClearer.h"
#include "ExchangeHousekeeper.h"
#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeOutgoingMessagePump.h"
#include "ExchangeRouting.h"
#include "PeerTracker.h"
#include "PendingRegistrations.h"
#include "TransportMessageQueue.h"

namespace agent::nanomsgexchange {

class ExchangeMessageProcessor {
public:
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;
    using TransportRemovedCallback = std::function<void(std::uint32_t endpointID)>;

    ExchangeMessageProcessor(ExchangeMessageInputQueue& input, ExchangeRouting& routing,
                             ExchangeTransportQueues& queues, ExchangeMessageDispatcher& dispatcher,
                             ExchangeOutgoingMessagePump& pump, ExchangeEndpointClearer& clearer,
                             ExchangeHousekeeper& housekeeper, TransportRemovedCallback transportRemovedCallback);
    ~ExchangeMessageProcessor();
    ExchangeMessageProcessor(const ExchangeMessageProcessor&) = delete;
    ExchangeMessageProcessor& operator=(const ExchangeMessageProcessor&) = delete;

    // Returns once the thread runs; nothing when it runs already. Throws
    // what the thread reported, or "Failed to start processing thread".
    void start();
    // The owner then wakes the input queue and joins.
    void requestStop();
    void join();
    bool running() const { return running_.load(); }

    // One message, on the caller's thread (the thread calls it for each
    // item); a relayed message is queued without a copy.
    void process(const Header& envelope, Message message);
    // Handles what the input queue holds on the caller's thread, and then
    // the pump's commands that it gave rise to. Hands the queue to the
    // thread instead when the thread is handling it, or at a deregistration.
    void drainInline();

private:
    void run();
    void processGuarded(ExchangeMessageInputQueue::Item&& item);
    bool senderAllowed(std::uint32_t peerID, std::uint32_t kind, const Message& message) const;
    void dispatch(std::uint32_t kind, const Header& envelope, Message message);

    void handleClientRequest(const Header& envelope, Message message);
    void handleAsyncMessageRequest(const Header& envelope, const Message& message);
    void handleSyncRequest(const Header& envelope, const Message& message);
    void handleSyncFromDeregisteredPeer(const Header& envelope, const Message& message);
    void enqueueMessage(const Header& envelope, Message message, bool clientRequest);
    void handleClientException(const Header& envelope, Message message);
    void refuseUndeliverable(const Header& envelope, const Message& message, const std::string& text);
    void broadcast(const Header& envelope, Message message);

    void handleRegistration(const Header& envelope, const Message& message);
    void handleRegistrationCompletion(const Header& envelope, const Message& message);
    void handleAliasRegistration(const Header& envelope, const Message& message);
    void handleDeregistration(const Header& envelope, const Message& message);
    void removeEndpointQueue(std::uint32_t endpointID, std::uint32_t peerID);
    void notifyTransportRemoved(std::uint32_t endpointID);

    ExchangeMessageInputQueue& input_;
    ExchangeRouting& routing_;
    ExchangeTransportQueues& queues_;
    ExchangeMessageDispatcher& dispatcher_;
    ExchangeOutgoingMessagePump& pump_;
    ExchangeEndpointClearer& clearer_;
    TransportRemovedCallback transportRemovedCallback_;
    PendingRegistrations pending_;
    PeerTracker tracker_;
    // Held by whoever pops and handles input items.
    std::mutex consuming_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
};

}  // namespace agent::nanomsgexchange
