#pragma once
// Answers for a client transport that went away: the polls the pump still
// held for it get empty replies, and each request waiting undelivered in
// its removed queue becomes a "Message cancelled" EXCEPTION for the
// transport that sent it, so no client waits for ever on a transport that
// is gone.
//
//   if (auto gone = queues.remove(qid)) clearer.clearQueue(qid, *gone);
//
// Runs on the caller's thread before routing forgets the transport (the
// envelope of its peer is still needed). Requests without payload, with
// bit 63 of their msgid set, or from a requester that has no queue any
// more are dropped without a word.

#include <cstdint>

#include "ExchangeMessageDispatcher.h"
#include "ExchangeOutgoingMessagePump.h"
#include "ExchangeRouting.h"
#include "TransportMessageQueue.h"

namespace agent::nanomsgexchange {

class ExchangeEndpointClearer {
public:
    ExchangeEndpointClearer(ExchangeOutgoingMessagePump& pump, ExchangeRouting& routing,
                            ExchangeMessageDispatcher& dispatcher, ExchangeTransportQueues& queues)
        : pump_(pump), routing_(routing), dispatcher_(dispatcher), queues_(queues) {}

    void clearQueue(std::uint32_t queueID, TransportMessageQueue& removed);

private:
    void answerHeldPolls(std::uint32_t queueID);
    void cancelRequest(const TransportMessageQueue::Front& item);

    ExchangeOutgoingMessagePump& pump_;
    ExchangeRouting& routing_;
    ExchangeMessageDispatcher& dispatcher_;
    ExchangeTransportQueues& queues_;
};

}  // namespace agent::nanomsgexchange
