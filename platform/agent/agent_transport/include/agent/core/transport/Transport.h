#pragma once
// What an agent service sends and receives through: handlers at addresses,
// requests with a reply, one-way messages.
//
//   transport.registerHandler(address, [](MessageView request) { return answer(request); });
//   ReplyFuture reply = transport.sendWithReply(other, std::move(message));
//   transport.sendWithNoReply(listener, std::move(notification));
//
// A handler's returned message is the reply to a request; for a one-way
// message it is dropped. A handler that throws answers the request with an
// error whose text is what() of the exception (the caller's ReplyFuture
// throws TransportException with it). Requests to an address without a
// handler are answered with "No handler at <address>", requests to an
// instance named in rejectRequestsFor with "Requests rejected for <uuid>".
// Handlers may run on several threads at once.

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"
#include "agent/core/transport/ReplyFuture.h"

namespace agent::core::transport {

using RequestHandler = std::function<Message(MessageView)>;

// The source address of the request whose handler runs on this thread, as
// the transport received it (a client transport: the sender's registered
// endpoint, checked by the exchange). Empty outside a handler and for
// requests without a remote sender (a local transport).
std::optional<Address> currentRequestSource();

class Transport {
public:
    virtual ~Transport() = default;

    virtual bool isConnected() const = 0;
    virtual boost::uuids::uuid getNodeID() const = 0;
    // This transport's endpoint id (0 while not connected).
    virtual std::uint32_t getEndpointID() const = 0;
    // The address of method number method of instance on this transport.
    Address makeAddress(const boost::uuids::uuid& instance, std::uint32_t method) const {
        return Address(getNodeID(), getEndpointID(), instance, method);
    }

    // Serves at; an address can have one handler (std::invalid_argument
    // "Address already has a handler: <address>" otherwise). An address with
    // another endpoint id than this transport's becomes an alias of it.
    virtual void registerHandler(const Address& at, RequestHandler handler) = 0;
    // Stops serving at; returns once no call of its handler runs any more
    // (so it must not be called from that handler). Unknown addresses: nothing.
    virtual void unregisterHandler(const Address& at) = 0;
    // Refuses every later request to an address of instance (not undone).
    virtual void rejectRequestsFor(const boost::uuids::uuid& instance) = 0;

    virtual ReplyFuture sendWithReply(const Address& to, Message message) = 0;
    // Delivers without a reply; a failure to deliver is dropped silently
    // unless the transport can tell at once (then TransportException).
    virtual void sendWithNoReply(const Address& to, Message message) = 0;

    // Upper bound of every later reply wait (default 30 s).
    virtual void setReplyTimeout(std::chrono::milliseconds timeout) = 0;
};

}  // namespace agent::core::transport
