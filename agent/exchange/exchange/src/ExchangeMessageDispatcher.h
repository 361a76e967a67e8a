#pragma once
// The one place the exchange builds and sends its replies. Each send hands
// the envelope and bytes to the owner's send functions and returns true
// when the function's result is 0 or more; an empty function throws
// std::bad_function_call.
//
//   ExchangeMessageDispatcher dispatcher(senders, instance, timeout);
//   dispatcher.sendAck(envelope, ExchangeMessageKind::RESULT_ACK, {});

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "ExchangeWire.h"
#include "agent/core/transport/Message.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange {

struct ExchangeSenders {
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;

    std::function<int(const Header&, Message)> sendOne;
    std::function<int(const Header&, std::vector<Message>)> sendSeveral;
    std::function<int(const Header&, const Message*)> sendPointer;
};

class ExchangeMessageDispatcher {
public:
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;

    // senders and timeout must outlive the dispatcher.
    ExchangeMessageDispatcher(const ExchangeSenders& senders, const boost::uuids::uuid& instance,
                              const std::chrono::milliseconds& timeout);

    bool sendNew(const Header& envelope, Message message) const;
    bool sendMany(const Header& envelope, std::vector<Message> messages) const;
    bool sendQueued(const Header& envelope, const Message* message) const;
    bool sendEmpty(const Header& envelope) const;
    bool sendAck(const Header& envelope, ExchangeMessageKind kind, const wire::Bytes8& value) const;
    bool sendChallenge(const Header& envelope, const wire::Bytes8& clientValue) const;
    bool sendRegistrationDetails(const Header& envelope, std::uint32_t endpointID,
                                 const wire::Bytes8& clientValue) const;

private:
    const ExchangeSenders& senders_;
    const boost::uuids::uuid instance_;
    const std::chrono::milliseconds& timeout_;
};

}  // namespace agent::nanomsgexchange
