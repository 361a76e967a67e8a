// Another node's party asking for a cancellation: a client transport of its
// own sends one framework message, the uuid to cancel serialised as
// "binary", to an address on the agent transport.
//   cancel_sender EXCHANGE ADDRESS_HEX NODE REQUEST TARGET    (uuids in text form)
// Prints "sent" once the exchange took the message and exits 0, or says
// what went wrong and exits 1.
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/core/transport/ClientTransport.h"
#include "agent/spf/messaging/WireMessage.h"
#include "agent/spf/serialisation/UuidSerialisation.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    using namespace agent;
    std::string hex = argv[2];
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    try {
        boost::uuids::string_generator uuid;
        core::transport::Address to(bytes.data(), bytes.data() + bytes.size());
        spf::messaging::Metadata m;
        m.requestID = uuid(argv[4]);
        m.to = spf::messaging::Address(uuid(argv[3]), 100);
        m.replyTo = spf::messaging::Address(boost::uuids::random_generator()(), 5);
        m.wireFormats = std::vector<std::string>{"binary"};
        spf::core::GenericPayload payload;
        payload.addSerialised(spf::serialisation::serialiseUuid(uuid(argv[5])));
        auto wire = spf::messaging::encodeMessage(m, payload);

        foundation::concurrent::threadpool::ThreadPool pool(2, 0);
        core::transport::ClientTransport transport(pool, boost::uuids::random_generator()(), {argv[1]});
        // A request, so the answer tells that the message arrived.
        transport.sendWithReply(to, core::transport::Message(wire.data(), wire.size())).get();
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    std::printf("sent\n");
    return 0;
}
