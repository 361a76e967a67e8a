// A client transport in a process of its own that serves one address and
// never answers, so a test can kill or stop it with requests outstanding.
//   serving_peer EXCHANGE_ADDRESS
// Prints "endpoint <id> <address in hex>", then "got <request>" per request;
// runs until SIGTERM.
#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <future>
#include <string>

#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

using namespace agent::core::transport;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::promise<void> never;
    auto forever = never.get_future().share();
    try {
        foundation::concurrent::threadpool::ThreadPool pool(2, 0);
        ClientTransportOptions options;
        options.exchangeAddress = argv[1];
        options.handshakeTimeout = std::chrono::seconds(5);
        ClientTransport transport(pool, boost::uuids::random_generator()(), options);
        Address at = transport.makeAddress(boost::uuids::random_generator()(), 1);
        transport.registerHandler(at, [forever](MessageView request) {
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
        // The handler holds a pool thread for good: leave without unwinding.
        std::fflush(stdout);
        std::_Exit(0);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
