/*
 * Settles what a departed transport leaves behind. Its held polls are answered directly through
 * the dispatcher; then its removed queue is drained, and each request fit for an answer becomes an
 * exception in the requester's queue, which the pump is told to deliver.
 */
#include "ExchangeEndpointClearer.h"

#include "ExchangeLog.h"
#include "ExchangeWire.h"

namespace agent::nanomsgexchange {
namespace {

// A cancelled request carries its header and at least one payload byte.
constexpr std::size_t smallestCancelledRequest = wire::headerSize + 1;

}  // namespace

void ExchangeEndpointClearer::clearQueue(std::uint32_t queueID, TransportMessageQueue& removed) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Clearing queue for endpoint 0x" << hex(queueID));
    answerHeldPolls(queueID);
    while (!removed.isEmpty()) {
        const auto item = removed.popFront();
        // Results, one-way messages and bare headers have no requester waiting for a cancellation.
        if (!item.message || !item.clientRequest || item.message->size() < smallestCancelledRequest) continue;
        if (wire::suppressesException(wire::msgidOf(*item.message))) continue;
        cancelRequest(item);
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Queue Cleared");
}

void ExchangeEndpointClearer::answerHeldPolls(std::uint32_t queueID) {
    const auto held = pump_.clearEndpoint(queueID);
    // One envelope serves all held polls; only the nanomsg id changes from reply to reply.
    auto envelope = routing_.headerOfPeer(routing_.peerOfEndpoint(queueID));
    for (auto nanoMsgID : held) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Send empty response msg for nnmsgid " << hex(nanoMsgID));
        envelope.setNanoMsgID(nanoMsgID);
        (void)dispatcher_.sendEmpty(envelope);
    }
}

void ExchangeEndpointClearer::cancelRequest(const TransportMessageQueue::Front& item) {
    // The source may be an alias, while queues are found by the real endpoint id.
    const auto requesterQueueID = routing_.resolveAlias(wire::sourceEndpointOf(*item.message));
    auto requester = queues_.find(requesterQueueID);
    if (!requester) return;
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Adding cancel exception to queue 0x" << hex(requesterQueueID));
    const auto result =
        requester->enqueue(item.peerID, item.nanoMsgID, false, wire::makeCancelledException(*item.message));
    if (result == EnqueueResult::Full)
        FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                            "Transport queue " << hex(requesterQueueID) << " full, cancel exception dropped");
    pump_.post({ExchangeOutgoingMessagePump::WORK_ADDED, 0, requesterQueueID});
}

}  // namespace agent::nanomsgexchange
