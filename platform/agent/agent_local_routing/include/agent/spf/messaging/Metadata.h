#pragma once
// What travels with every message of the messaging framework besides its
// arguments.
//
//   Metadata m;
//   m.requestID = requestUuid;        // nil: a message nobody waits an answer for
//   m.to = Address(node, 100);
//   m.replyTo = Address(myNode, 7);   // where an answer goes
//   m.wireFormats = {{"binary"}};     // one name per serialised argument
//
// wireFormats is absent for native arguments; an empty name in it names no
// format. isError marks a reply that carries a failure.

#include <boost/uuid/uuid.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/spf/core/GenericPayload.h"
#include "agent/spf/messaging/Address.h"

namespace agent::spf::messaging {

struct Metadata {
    boost::uuids::uuid requestID{};
    std::optional<std::vector<std::string>> wireFormats;
    Address to;
    Address replyTo;
    bool isError = false;
};

// A handler of the routers: gets each message's metadata and payload by value.
using MessageHandler = std::function<void(Metadata, core::GenericPayload)>;

}  // namespace agent::spf::messaging
