#pragma once
// The exchange's message pipeline without a socket of its own: the host
// receives datagrams elsewhere, posts each one here, and supplies the
// functions through which the replies leave.
//
//   LegacyExchangeConnector connector(container, sendOne, sendSeveral, sendPointer);
//   connector.start();
//   connector.postInboundMessage(std::move(envelope), std::move(message));
//   connector.stop();                       // also done by the destructor
//
// Every posted message goes to the exchange's processing as it is (no
// admission test). A send function returns 0 or more for success; the
// connector does not retry a failed send (delivery timers cover it). The
// functions are called from the connector's threads, also before `start`
// returns and until `stop` returns. After `stop` the connector does not run
// again: a later `start` handles no more messages.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/core/transport/Message.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::core::container {
class ServiceContainer;
}

namespace agent::nanomsgexchange {

class LegacyExchangeConnector {
public:
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;
    using SendOne = std::function<int(const Header&, Message)>;
    using SendSeveral = std::function<int(const Header&, std::vector<Message>)>;
    using SendPointer = std::function<int(const Header&, const Message*)>;

    LegacyExchangeConnector(core::container::ServiceContainer& container, SendOne sendOne, SendSeveral sendSeveral,
                            SendPointer sendPointer);
    ~LegacyExchangeConnector();
    LegacyExchangeConnector(const LegacyExchangeConnector&) = delete;
    LegacyExchangeConnector& operator=(const LegacyExchangeConnector&) = delete;

    // Starts processing; nothing when running. Throws what the processing
    // thread reported when it could not start.
    void start();
    // Ends processing and the pump; messages not handled yet stay unhandled.
    void stop();
    // Queues the message; one whose envelope (peer id, nanomsg id) is still
    // queued is refused and logged at level 256.
    void postInboundMessage(Header&& envelope, Message&& message);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace agent::nanomsgexchange
