/*
 * Takes datagrams from the input queue one at a time, checks that the sender may send that kind,
 * and hands each to the handler for its kind, which works on the routing, the transport queues and
 * the pump and mostly ends in a reply. Items are consumed by the processing thread or, through
 * drainInline, by the calling thread; consuming_ lets one of them work at a time and so keeps the
 * handlers from overlapping. Messages for a client go into its transport queue, and the pump is
 * told of work there. To end the thread, requestStop must be followed by a wake of the input queue
 * and then join.
 */
#include "ExchangeMessageProcessor.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "ExchangeLog.h"
#include "ExchangeWire.h"
#include "SerialNumber.h"

namespace agent::nanomsgexchange {
namespace {

using Kind = ExchangeMessageKind;
using Pump = ExchangeOutgoingMessagePump;
using core::transport::Address;

constexpr std::uint32_t kindValue(Kind kind) { return static_cast<std::uint32_t>(kind); }

// Addresses as far as the message holds them; a default one past its end.
Address addressIn(const ExchangeMessageProcessor::Message& message, std::size_t offset) {
    if (message.size() < offset + wire::addressSize) return Address();
    return Address(message.data() + offset, message.data() + offset + wire::addressSize);
}

// Both users send the result back towards the source of the message, which is why its source
// address is passed ahead of its destination. The msgid is kept so that the sender can match the
// exception to its request.
ExchangeMessageProcessor::Message swappedException(const ExchangeMessageProcessor::Message& message,
                                                   const std::string& text) {
    return wire::makeException(addressIn(message, wire::sourceOffset), addressIn(message, wire::destinationOffset),
                               wire::msgidOf(message), text);
}

// True when the first 16 bytes of the destination are zero and its endpoint id is the well-known
// broadcast one. A message that ends before its source address begins is not looked into.
bool isBroadcastAddress(const ExchangeMessageProcessor::Message& message) {
    if (message.size() < wire::sourceOffset) return false;
    const auto* node = message.data() + wire::destinationOffset;
    if (!std::all_of(node, node + 16, [](std::uint8_t b) { return b == 0; })) return false;
    static const std::uint32_t broadcastEndpoint =
        core::transport::getWellKnowAddressFor(core::transport::WellKnownName::Broadcast).getEndpointID();
    return wire::destinationEndpointOf(message) == broadcastEndpoint;
}

void logCaught() {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::caught,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

}  // namespace

ExchangeMessageProcessor::ExchangeMessageProcessor(ExchangeMessageInputQueue& input, ExchangeRouting& routing,
                                                   ExchangeTransportQueues& queues,
                                                   ExchangeMessageDispatcher& dispatcher,
                                                   ExchangeOutgoingMessagePump& pump, ExchangeEndpointClearer& clearer,
                                                   ExchangeHousekeeper& housekeeper,
                                                   TransportRemovedCallback transportRemovedCallback)
    : input_(input),
      routing_(routing),
      queues_(queues),
      dispatcher_(dispatcher),
      pump_(pump),
      clearer_(clearer),
      transportRemovedCallback_(std::move(transportRemovedCallback)),
      pending_(routing, housekeeper) {
    // Once routing forgets a deregistered peer, its acknowledged mark can go too.
    routing_.setPeerForgottenCallback([this](std::uint32_t peerID) { tracker_.drop(peerID); });
}

ExchangeMessageProcessor::~ExchangeMessageProcessor() {
    // The callback captures this, so it is taken out before the members go. join then waits for
    // the thread, which has to have been told to stop and woken before.
    routing_.setPeerForgottenCallback({});
    join();
}

void ExchangeMessageProcessor::start() {
    if (running_.load()) return;
    join();
    std::promise<void> started;
    auto future = started.get_future();
    thread_ = std::thread([this, &started] {
        running_.store(true);
        started.set_value();
        run();
    });
    try {
        future.get();
    } catch (...) {
        stop_.store(false);
        running_.store(false);
        throw;
    }
    if (!running_.load()) throw std::runtime_error("Failed to start processing thread");
}

// Sets the flag only. A thread asleep in waitNotEmpty does not see it until the input queue is
// woken.
void ExchangeMessageProcessor::requestStop() { stop_.store(true); }

void ExchangeMessageProcessor::join() {
    if (thread_.joinable()) thread_.join();
}

void ExchangeMessageProcessor::run() {
    while (!stop_.load()) {
        // Waits without holding consuming_; otherwise drainInline could not get the lock while
        // this thread sleeps.
        input_.waitNotEmpty();
        // The item that ended the wait may be there just to wake the thread for a stop.
        if (stop_.load()) break;
        std::lock_guard<std::mutex> lock(consuming_);
        // drainInline may have emptied the queue between the wait and the lock; pop then gives a
        // default item and does not block.
        processGuarded(input_.pop());
    }
    running_.store(false);
}

// An exception ends with the item that caused it. Let through, it would end the process from the
// processing thread, or break off the rest of a drainInline pass.
void ExchangeMessageProcessor::processGuarded(ExchangeMessageInputQueue::Item&& item) {
    try {
        process(item.envelope, std::move(item.message));
    } catch (...) {
        logCaught();
    }
}

// Handles queued items on the caller's thread, to save the switch to the processing thread. When
// that thread is already at work the caller does not wait for it but leaves the items to it.
void ExchangeMessageProcessor::drainInline() {
    {
        std::unique_lock<std::mutex> lock(consuming_, std::try_to_lock);
        // The thread may be asleep: the items were queued without waking it.
        if (!lock) return input_.notifyWaiters();
        // Declared after the lock and so destroyed before it; both are gone when runPending is
        // called after the block, which therefore runs without consuming_.
        ExchangeOutgoingMessagePump::DeferredSends deferred(pump_);
        // A DEREGISTRATION is left to the processing thread, because its handler clears queues and
        // calls the owner's callback. popIf looks at the front item alone, so the pass stops there
        // even if other items stand behind it.
        const auto inlineKind = [](const Message& m) { return !wire::isKind(m, Kind::DEREGISTRATION); };
        ExchangeMessageInputQueue::Item item;
        while (!stop_.load() && input_.popIf(inlineKind, item)) processGuarded(std::move(item));
        // Items can remain after a refused DEREGISTRATION, a stop or a late push. They may have
        // been queued without waking anyone, so without this the thread could sleep on beside
        // them.
        if (!input_.empty()) input_.notifyWaiters();
    }
    pump_.runPending();
}

void ExchangeMessageProcessor::process(const Header& envelope, Message message) {
    const auto kind = wire::kindOf(message);
    // Without a peer id there is no one to answer.
    if (!kind || envelope.getRoutingWords().empty()) return;
    // The empty reply tells the client that the exchange does not know it, so it need not wait for
    // an answer.
    if (!senderAllowed(envelope.getPeerID(), *kind, message)) {
        (void)dispatcher_.sendEmpty(envelope);
        return;
    }
    dispatch(*kind, envelope, std::move(message));
}

// Decides by kind first, then by the state of the peer, and last by whether the source endpoint in
// the message belongs to that peer.
bool ExchangeMessageProcessor::senderAllowed(std::uint32_t peerID, std::uint32_t kind, const Message& message) const {
    // A peer that is registering has no endpoint to be checked yet, and one that deregisters gets
    // its ack even when nothing is left of it.
    if (kind == kindValue(Kind::REGISTRATION) || kind == kindValue(Kind::REGISTRATION_COMPLETION) ||
        kind == kindValue(Kind::DEREGISTRATION))
        return true;
    // A peer registered again is judged by its new endpoints.
    if (routing_.isDeregisteredPeer(peerID) && !routing_.hasPeer(peerID)) return kind == kindValue(Kind::SYNC_REQUEST);
    // The source endpoint can be read only if the message reaches as far as its msgid field.
    if (message.size() < wire::msgidOffset) return false;
    // If endpoint 7 belongs to peer 3, a message from peer 4 naming 7 as its source is refused.
    return routing_.peerOfEndpoint(wire::sourceEndpointOf(message)) == peerID;
}

// Where an ack follows a handler, it is sent after the handler returns: if the handler throws, the
// client gets no ack.
void ExchangeMessageProcessor::dispatch(std::uint32_t kind, const Header& envelope, Message message) {
    // Formatted only when the record is written.
    const auto nnID = [&envelope] { return hex(envelope.getNanoMsgID()); };
    switch (static_cast<Kind>(kind)) {
    case Kind::ASYNC_REQUEST: handleAsyncMessageRequest(envelope, message); return;
    case Kind::CLIENT_REQUEST: {
        // Read before the move, since the ack needs it after the message has been given away.
        const auto msgid = wire::msgidOf(message);
        handleClientRequest(envelope, std::move(message));
        (void)dispatcher_.sendAck(envelope, Kind::CLIENT_REQUEST_ACK, msgid);
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Sent CLIENT_REQUEST_ACK nnID 0x" << nnID());
        return;
    }
    case Kind::SYNC_REQUEST:
        // The ack answers this request's own envelope whatever the handler found. What the handler
        // sends itself concerns the earlier request named in the payload.
        handleSyncRequest(envelope, message);
        (void)dispatcher_.sendAck(envelope, Kind::GET_SYNC_ACK, wire::msgidOf(message));
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Sent GET_SYNC_ACK nnID 0x" << nnID());
        return;
    case Kind::REGISTRATION: handleRegistration(envelope, message); return;
    case Kind::REGISTRATION_COMPLETION: handleRegistrationCompletion(envelope, message); return;
    case Kind::RESULT:
        // The ack says that the exchange took the result, not that it was queued: it also follows
        // when the queue is full or does not exist.
        enqueueMessage(envelope, std::move(message), false);
        (void)dispatcher_.sendAck(envelope, Kind::RESULT_ACK, {});
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Sent RESULT_ACK nnID 0x" << nnID());
        return;
    case Kind::DEREGISTRATION: handleDeregistration(envelope, message); return;
    case Kind::ALIAS_REGISTRATION: handleAliasRegistration(envelope, message); return;
    case Kind::EXCEPTION:
        handleClientException(envelope, std::move(message));
        (void)dispatcher_.sendAck(envelope, Kind::RESULT_ACK, {});
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Sent RESULT_ACK (for exception) nnID 0x" << nnID());
        return;
    // Also reached by kinds that have no case here, such as the acks.
    default: (void)dispatcher_.sendEmpty(envelope); return;
    }
}

// ---- Requests, results and exceptions

void ExchangeMessageProcessor::handleClientRequest(const Header& envelope, Message message) {
    const auto peer = envelope.getPeerID();
    const auto nnID = envelope.getNanoMsgID();
    // Read before record can change the tracker, so the log line shows the value the refusal was
    // based on.
    const auto oldest = tracker_.oldestUnacked(peer);
    // The id is recorded only if it is not older than the oldest unacknowledged one, and queued
    // only if record accepts it. A resend is thus not delivered twice, while dispatch acks it
    // again in case the first ack was lost.
    if (!tracker_.isBeforeOldest(peer, nnID) && tracker_.record(peer, nnID)) {
        enqueueMessage(envelope, std::move(message), true);
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "Not queueing msgid 0x" << hex(nnID) << " peerid 0x" << hex(peer)
                                                << " (Oldest sent but not acked id = 0x" << hex(oldest)
                                                << " or already processed)");
}

void ExchangeMessageProcessor::handleAsyncMessageRequest(const Header& envelope, const Message& message) {
    const auto queueID = routing_.resolveAlias(wire::sourceEndpointOf(message));
    const auto queue = queues_.find(queueID);
    // The payload word names a message id the client has received. It is optional: a shorter
    // message or a zero acknowledges nothing. It is taken into account even when the client has no
    // queue.
    if (message.size() >= wire::payloadOffset + 4) {
        const auto acknowledged = wire::payloadWordOf(message);
        if (acknowledged != 0) tracker_.acknowledge(envelope.getPeerID(), acknowledged);
    }
    if (queue) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "ASYNC_MESSAGE request");
        // No reply is sent from here: the request is handed to the pump under its message id,
        // together with the queue it asks for.
        pump_.postInline({Pump::ASYNC_REQUEST, envelope.getNanoMsgID(), queueID});
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::warning, "ASYNC_MESSAGE request from client with no output queue");
    (void)dispatcher_.sendNew(envelope, wire::makeAsyncTimeout());
}

// The client asks after an earlier ASYNC_REQUEST, whose message id is in the payload. That id is
// compared with the last one the client's queue has seen, and only an exact match makes the pump
// act.
void ExchangeMessageProcessor::handleSyncRequest(const Header& envelope, const Message& message) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "SYNC_REQUEST");
    if (!routing_.hasPeer(envelope.getPeerID())) {
        handleSyncFromDeregisteredPeer(envelope, message);
        return;
    }
    const auto queueID = routing_.resolveAlias(wire::sourceEndpointOf(message));
    const auto queue = queues_.find(queueID);
    // Stays 0 for a message too short to hold the word; the request is logged and still goes
    // through the steps below.
    std::uint32_t wanted = 0;
    if (message.size() >= wire::payloadOffset + 4)
        wanted = wire::payloadWordOf(message);
    else
        FOUNDATION_DIAG_LOG(exchangeLog(), level::malformed, "Malformed SYNC_REQUEST");
    if (!queue) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning, "SYNC_REQUEST from client with no output queue");
        // A copy under the earlier request's id, so that the timeout ends that request. The
        // SYNC_REQUEST itself is acked by dispatch on the unchanged envelope.
        Header reply = envelope;
        reply.setNanoMsgID(wanted);
        (void)dispatcher_.sendNew(reply, wire::makeAsyncTimeout());
        return;
    }
    const auto last = queue->lastSeenMsgid();
    // With 0x20 last seen, 0x20 is posted to the pump, 0x1f is only logged as an old resend, and
    // 0x21 is logged as a warning and looked up in the pump.
    if (wanted == last) {
        pump_.post({Pump::SYNC_REQUEST, wanted, queueID});
    } else if (serialLess(wanted, last)) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "SYNC_REQUEST: msgID 0x" << hex(wanted) << " does not match that for queue 0x"
                                                     << hex(queueID) << " with last seen msgid 0x" << hex(last)
                                                     << " (This is not necessarily a problem, may just be an old "
                                                        "resend)");
    } else {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                            "SYNC_REQUEST: msgID 0x" << hex(wanted) << " is greater than that last seen for queue 0x"
                                                     << hex(queueID) << " with last seen msgid 0x" << hex(last));
        // The poll may still be on its way through the pump, in which case the queue has not seen
        // its id yet. This branch only adds to the log.
        if (!pump_.isCurrentOrQueued(queueID, wanted))
            FOUNDATION_DIAG_LOG(
                exchangeLog(), level::warning,
                "There is no pending ASYNC_REQUEST for qid 0x" << hex(queueID) << " msgid 0x" << hex(wanted));
    }
}

void ExchangeMessageProcessor::handleSyncFromDeregisteredPeer(const Header& envelope, const Message& message) {
    // Its endpoint ids may belong to another transport by now: it is told
    // there is nothing, on its own envelope, and touches no queue or timer.
    FOUNDATION_DIAG_LOG(exchangeLog(), level::warning, "SYNC_REQUEST from client with no output queue");
    Header reply = envelope;
    // A message without the payload word is answered under its own id.
    if (message.size() >= wire::payloadOffset + 4) reply.setNanoMsgID(wire::payloadWordOf(message));
    (void)dispatcher_.sendNew(reply, wire::makeAsyncTimeout());
}

// Puts a message into the queue of its destination. clientRequest marks messages whose sender is
// told of a failure by an exception; a result that cannot be queued is dropped, since no one waits
// for an answer to it.
void ExchangeMessageProcessor::enqueueMessage(const Header& envelope, Message message, bool clientRequest) {
    const auto peer = envelope.getPeerID();
    const auto nnID = envelope.getNanoMsgID();
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "Enqueue message msgid 0x" << hex(nnID) << " peerID 0x" << hex(peer) << " for address "
                                                   << addressIn(message, wire::destinationOffset).toString());
    const auto queueID = routing_.resolveAlias(wire::destinationEndpointOf(message));
    if (const auto queue = queues_.find(queueID)) {
        // Rewritten in place and shared with the queue: a large payload is not copied.
        const auto relayed = std::make_shared<const Message>(wire::relayAsAsyncMessage(std::move(message)));
        // The message has been moved into relayed by now, so the branches below must read
        // addresses and ids from relayed.
        switch (queue->enqueue(peer, nnID, clientRequest, relayed)) {
        // The pump is told only of a new entry; a duplicate adds no work.
        case EnqueueResult::Queued: pump_.postInline({Pump::WORK_ADDED, 0, queueID}); return;
        case EnqueueResult::Duplicate:
            FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                                "Transport queue " << hex(queueID) << " rejected duplicate message 0x" << hex(nnID)
                                                   << " peerid 0x" << hex(peer));
            return;
        case EnqueueResult::Full:
            if (clientRequest) {
                refuseUndeliverable(
                    envelope, *relayed,
                    "Transport queue full. Address: " + addressIn(*relayed, wire::destinationOffset).toString());
            } else {
                FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                                    "Transport queue " << hex(queueID) << " full, dropped message 0x" << hex(nnID)
                                                       << " peerid 0x" << hex(peer));
            }
            return;
        }
        return;
    }
    // A result for an endpoint without a queue ends here, with neither a reply nor a log line.
    if (!clientRequest) return;
    // Broadcast is tried only for a msgid that suppresses exceptions; with any other msgid the
    // broadcast address is treated as an unknown service. A suppressing msgid with another address
    // is dropped.
    if (!wire::suppressesException(wire::msgidOf(message))) {
        refuseUndeliverable(envelope, message,
                            "Unknown service. Address: " + addressIn(message, wire::destinationOffset).toString());
    } else if (isBroadcastAddress(message)) {
        broadcast(envelope, std::move(message));
    }
}

// The exception travels through the sender's own transport queue and not as a reply on the
// envelope, because dispatch answers that envelope with the CLIENT_REQUEST_ACK.
void ExchangeMessageProcessor::refuseUndeliverable(const Header& envelope, const Message& message,
                                                   const std::string& text) {
    // Needed for the full queue case, where enqueueMessage has not looked at the msgid.
    if (wire::suppressesException(wire::msgidOf(message))) return;
    const auto sourceQueueID = routing_.resolveAlias(wire::sourceEndpointOf(message));
    const auto source = queues_.find(sourceQueueID);
    // Without a queue of its own the sender cannot be reached this way, and the exception is
    // dropped.
    if (!source) return;
    if (source->enqueue(envelope.getPeerID(), envelope.getNanoMsgID(), false, swappedException(message, text)) ==
        EnqueueResult::Full)
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                            "Transport queue " << hex(sourceQueueID) << " full, dropped exception for message 0x"
                                               << hex(envelope.getNanoMsgID()));
    // Posted whatever enqueue returned; a full queue has entries waiting as well.
    pump_.post({Pump::WORK_ADDED, 0, sourceQueueID});
}

void ExchangeMessageProcessor::broadcast(const Header& envelope, Message message) {
    // One copy for every queue: queued messages are never changed.
    const auto relayed = std::make_shared<const Message>(wire::relayAsAsyncMessage(std::move(message)));
    // Every queue gets the message, with no exception made for the sender's own. A queue that
    // refuses it is passed over, as a broadcast's msgid asks for no exceptions.
    for (const auto& [queueID, queue] : queues_.all()) {
        (void)queue->enqueue(envelope.getPeerID(), envelope.getNanoMsgID(), true, relayed);
        pump_.post({Pump::WORK_ADDED, 0, queueID});
    }
}

// Forwards a client's exception as it came, without the rewriting enqueueMessage does. If the
// destination has no queue it is dropped, and dispatch acks it all the same.
void ExchangeMessageProcessor::handleClientException(const Header& envelope, Message message) {
    const auto queueID = routing_.resolveAlias(wire::destinationEndpointOf(message));
    const auto queue = queues_.find(queueID);
    if (!queue) return;
    if (queue->enqueue(envelope.getPeerID(), envelope.getNanoMsgID(), false,
                       std::make_shared<const Message>(std::move(message))) == EnqueueResult::Full)
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                            "Transport queue " << hex(queueID) << " full, dropped message 0x"
                                               << hex(envelope.getNanoMsgID()) << " peerid 0x"
                                               << hex(envelope.getPeerID()));
    pump_.post({Pump::WORK_ADDED, 0, queueID});
}

// ---- Registration, alias and deregistration

void ExchangeMessageProcessor::handleRegistration(const Header& envelope, const Message& message) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Transport registration");
    // A first REGISTRATION is added and challenged. A second one before the completion finds the
    // peer pending, so the old entry is removed, a new one added and a new challenge sent. If the
    // peer was not pending, or the second add fails as well, the client gets the empty reply.
    if (!pending_.add(envelope)) {
        // Not pending, so its connection holds as many registrations as it may.
        const bool restart = pending_.isPending(envelope.getPeerID());
        if (restart) FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Restarting existing registration");
        pending_.remove(envelope.getPeerID());
        if (!restart || !pending_.add(envelope)) {
            FOUNDATION_DIAG_LOG(exchangeLog(), level::refusal, "Registration failed");
            (void)dispatcher_.sendEmpty(envelope);
            return;
        }
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Send registration challenge");
    (void)dispatcher_.sendChallenge(envelope, wire::controlValueOf(message));
}

void ExchangeMessageProcessor::handleRegistrationCompletion(const Header& envelope, const Message& message) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Completing transport registration");
    // Gives the new endpoint id, or 0 when the registration could not be completed; no queue is
    // made then.
    const auto endpoint = pending_.complete(envelope.getPeerID());
    if (endpoint == 0) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::refusal, "Registration completion failed");
        (void)dispatcher_.sendEmpty(envelope);
        return;
    }
    (void)queues_.create(endpoint);
    // A client that never polls is disconnected like one that stopped.
    pump_.armRequestWait(endpoint, envelope);
    // The details go out last: with its endpoint id the client can poll at once, and by then its
    // queue and the wait for its first request must exist.
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "Sending successful registration details for endpoint 0x" << hex(endpoint));
    (void)dispatcher_.sendRegistrationDetails(envelope, endpoint, wire::controlValueOf(message));
}

// The message's destination is the alias asked for and its source the endpoint that is to own it;
// senderAllowed has already tied that source to the peer.
void ExchangeMessageProcessor::handleAliasRegistration(const Header& envelope, const Message& message) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Transport alias registration");
    const auto alias = wire::destinationEndpointOf(message);
    const auto source = wire::sourceEndpointOf(message);
    if (routing_.addTransportAlias(source, alias)) {
        (void)dispatcher_.sendAck(envelope, Kind::ALIAS_REGISTRATION_ACK, wire::msgidOf(message));
        return;
    }
    // Unlike the exception for an undeliverable message, this one answers the envelope directly,
    // as no ack is sent for a refused alias.
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Transport alias registration failed. Sending Exception");
    (void)dispatcher_.sendNew(envelope, swappedException(message, "Failed to set transport alias"));
}

void ExchangeMessageProcessor::handleDeregistration(const Header& envelope, const Message&) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Transport deregistration");
    const auto peer = envelope.getPeerID();
    // Taken before anything is removed, since the queues, the routing call and the callback below
    // all work from this list.
    const auto endpoints = routing_.endpointsOfPeer(peer);
    if (endpoints.empty()) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                            "No queue found for qid 0x0 Endpoint ID 0x0 Peer ID 0x" << hex(peer));
    } else {
        // The queues go before the routing entry, because removeEndpointQueue still has to resolve
        // the endpoints through routing.
        for (auto endpoint : endpoints) removeEndpointQueue(endpoint, peer);
        tracker_.forget(peer);
        // The first endpoint stands for the whole transport, here and in the callback.
        routing_.deregisterTransportEndpoint(endpoints.front());
    }
    // Sent for a peer without endpoints too, so a client that repeats its DEREGISTRATION still
    // gets an answer.
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Send deregistration ack");
    (void)dispatcher_.sendAck(envelope, Kind::DEREGISTRATION_ACK, {});
    // Called after the ack, so a slow callback does not hold up the client's reply.
    if (!endpoints.empty()) notifyTransportRemoved(endpoints.front());
}

void ExchangeMessageProcessor::removeEndpointQueue(std::uint32_t endpointID, std::uint32_t peerID) {
    const auto queueID = routing_.resolveAlias(endpointID);
    // Taken out of queues_ first, so later lookups no longer find it while it is cleared. If two
    // endpoints resolve to the same queue, the second call finds none and only logs.
    if (auto queue = queues_.remove(queueID)) {
        clearer_.clearQueue(queueID, *queue);
        queue.reset();
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Queue deleted");
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                        "No queue found for qid 0x" << hex(queueID) << " Endpoint ID 0x" << hex(endpointID)
                                                    << " Peer ID 0x" << hex(peerID));
}

void ExchangeMessageProcessor::notifyTransportRemoved(std::uint32_t endpointID) {
    if (!transportRemovedCallback_) return;
    // The transport is already gone and acked at this point, so a throwing callback is logged and
    // changes nothing of that.
    try {
        transportRemovedCallback_(endpointID);
    } catch (...) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning, "Exception from transportRemovedCallback");
        logCaught();
    }
}

}  // namespace agent::nanomsgexchange
