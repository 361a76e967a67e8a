// A client transport in a process of its own that serves one address.
//   serving_peer EXCHANGE_ADDRESS          never answers, so a test can kill or
//                                          stop it with requests outstanding
//   serving_peer EXCHANGE_ADDRESS echo     answers "re:" + request
// Prints "endpoint <id> <address in hex>", then "got <request>" per request
// when it never answers; on SIGTERM an echoing one deregisters and prints
// "served <n>" (requests its handler ran). Runs until SIGTERM.
#include <signal.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>

#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

using namespace agent::core::transport;

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    const bool echo = argc == 3 && std::strcmp(argv[2], "echo") == 0;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::promise<void> never;
    auto forever = never.get_future().share();
    std::atomic<long> served{0};
    try {
        foundation::concurrent::threadpool::ThreadPool pool(2, 0);
        ClientTransportOptions options;
        options.exchangeAddress = argv[1];
        options.handshakeTimeout = std::chrono::seconds(5);
        {
            ClientTransport transport(pool, boost::uuids::random_generator()(), options);
            Address at = transport.makeAddress(boost::uuids::random_generator()(), 1);
            transport.registerHandler(at, [&, forever](MessageView request) {
                if (echo) {
                    ++served;
                    Message reply(reinterpret_cast<const std::uint8_t*>("re:"), 3);
                    reply.append(request);
                    return reply;
                }
                std::printf("got %s\n", std::string(request.begin(), request.end()).c_str());
                std::fflush(stdout);
                forever.wait();
                return Message();
            });
            std::string hex;
            for (std::uint8_t b : at.serialise()) {
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", b);
                hex += digits;
            }
            std::printf("endpoint %u %s\n", transport.getEndpointID(), hex.c_str());
            std::fflush(stdout);
            int sig = 0;
            sigwait(&term, &sig);
            // A handler that never answers holds a pool thread for good:
            // leave without unwinding.
            if (!echo) std::_Exit(0);
            transport.unregisterHandler(at);
        }
        std::printf("served %ld\n", served.load());
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
    return 0;
}
