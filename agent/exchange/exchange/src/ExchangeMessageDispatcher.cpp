/*
 * Builds the exchange's replies with the wire functions and passes them to the owner's send
 * functions, whose number becomes true for 0 or more and false below. The replies built here leave
 * through sendNew and so share one path. The object changes nothing of its own between calls,
 * which is why its methods are const.
 */
#include "ExchangeMessageDispatcher.h"

#include "ExchangeLog.h"

namespace agent::nanomsgexchange {

ExchangeMessageDispatcher::ExchangeMessageDispatcher(const ExchangeSenders& senders, const boost::uuids::uuid& instance,
                                                     const std::chrono::milliseconds& timeout)
    : senders_(senders), instance_(instance), timeout_(timeout) {}

bool ExchangeMessageDispatcher::sendNew(const Header& envelope, Message message) const {
    return senders_.sendOne(envelope, std::move(message)) >= 0;
}

bool ExchangeMessageDispatcher::sendMany(const Header& envelope, std::vector<Message> messages) const {
    return senders_.sendSeveral(envelope, std::move(messages)) >= 0;
}

// Passes the pointer on as it came, so no copy of the message is made here.
bool ExchangeMessageDispatcher::sendQueued(const Header& envelope, const Message* message) const {
    return senders_.sendPointer(envelope, message) >= 0;
}

bool ExchangeMessageDispatcher::sendEmpty(const Header& envelope) const { return sendNew(envelope, wire::makeEmpty()); }

bool ExchangeMessageDispatcher::sendAck(const Header& envelope, ExchangeMessageKind kind,
                                        const wire::Bytes8& value) const {
    return sendNew(envelope, wire::makeAck(kind, value));
}

bool ExchangeMessageDispatcher::sendChallenge(const Header& envelope, const wire::Bytes8& clientValue) const {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "Send registration challenge, msgid: " << hex(envelope.getNanoMsgID()));
    return sendNew(envelope, wire::makeChallenge(clientValue));
}

// timeout_ refers to the owner's value, so a change there shows in the next details sent;
// instance_ is a copy fixed at construction.
bool ExchangeMessageDispatcher::sendRegistrationDetails(const Header& envelope, std::uint32_t endpointID,
                                                        const wire::Bytes8& clientValue) const {
    return sendNew(envelope, wire::makeRegistrationDetails(clientValue, instance_, endpointID, timeout_));
}

}  // namespace agent::nanomsgexchange
