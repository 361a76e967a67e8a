// A client transport in a process of its own: sends COUNT requests "TAG:k"
// to the address given in hex and checks each reply reads "re:TAG:k".
//   client_peer EXCHANGE_ADDRESS ADDRESS_HEX COUNT TAG [REPLY_TIMEOUT_MS]
// Prints "ok" and exits 0, or says what went wrong and exits 1.
#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

using namespace agent::core::transport;

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) return 2;
    std::string hex = argv[2];
    if (hex.size() != 80) return 2;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < 80; i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    Address to(bytes.data(), bytes.data() + bytes.size());
    int count = std::atoi(argv[3]);
    std::string tag = argv[4];
    try {
        foundation::concurrent::threadpool::ThreadPool pool(2);
        ClientTransport transport(pool, boost::uuids::random_generator()(), {argv[1]});
        if (argc == 6) transport.setReplyTimeout(std::chrono::milliseconds(std::atol(argv[5])));
        std::vector<ReplyFuture> replies;
        for (int k = 0; k < count; ++k) {
            std::string s = tag + ":" + std::to_string(k);
            replies.push_back(
                transport.sendWithReply(to, Message(reinterpret_cast<const uint8_t*>(s.data()), s.size())));
        }
        for (int k = 0; k < count; ++k) {
            Message m = replies[k].get();
            std::string got(m.begin(), m.end());
            if (got != "re:" + tag + ":" + std::to_string(k)) {
                std::printf("reply %d reads %s\n", k, got.c_str());
                return 1;
            }
        }
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    std::printf("ok\n");
    return 0;
}
