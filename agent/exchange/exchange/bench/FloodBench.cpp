// A well-behaved client of the broker process while 500 connections flood
// it: the time a new client transport takes to register and the p50 of a
// 64 B round trip of a registered pair, quiet and during the flood, with
// their ratio against the aim of at most 20x.
//   agent_exchange_flood_bench [CONNECTIONS]   (default 500; it runs itself with --flood for the flooders)
// The flood: every connection sends as fast as its socket takes datagrams,
// REGISTRATIONs and junk in turn, from peers that never complete a
// registration; one registered client keeps 64 requests in flight at once.
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace {

using namespace agent::core::transport;
using Clock = std::chrono::steady_clock;
using Pool = foundation::concurrent::threadpool::ThreadPool;
using agent::nanomsgexchange::bench::raiseDescriptorLimit;
using agent::nanomsgexchange::bench::ReadyChild;
constexpr auto fresh = agent::nanomsgexchange::bench::freshUuid;

double p50(std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    return micros[micros.size() / 2];
}

ClientTransportOptions optionsFor(const std::string& address) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    options.handshakeTimeout = std::chrono::seconds(60);
    return options;
}

Message echoOf(MessageView v) { return Message(v.begin(), static_cast<std::size_t>(v.end() - v.begin())); }

// One registration handshake on a new connection, the way a client
// transport makes it (REGISTRATION, then REGISTRATION_COMPLETION), timed
// from the first send to the REGISTRATION_DETAILS, in microseconds. The
// client transport's own start adds the wait for its connection.
double registerOnce(const std::string& address) {
    int s = nn_socket(AF_SP, NN_REQ);
    int resend = 200, wait = 30000;
    nn_setsockopt(s, NN_REQ, NN_REQ_RESEND_IVL, &resend, sizeof resend);
    nn_setsockopt(s, NN_SOL_SOCKET, NN_RCVTIMEO, &wait, sizeof wait);
    nn_connect(s, address.c_str());
    const std::uint8_t registration[12] = {0x10, 0, 0, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t completion[12] = {0x10, 0, 0, 0x09, 1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t reply[64];
    auto t = Clock::now();
    bool ok = nn_send(s, registration, sizeof registration, 0) >= 0 && nn_recv(s, reply, sizeof reply, 0) == 12 &&
              reply[3] == 0x08 && nn_send(s, completion, sizeof completion, 0) >= 0 &&
              nn_recv(s, reply, sizeof reply, 0) == 36 && reply[3] == 0x0a;
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - t).count();
    nn_close(s);
    return ok ? micros : 30e6;
}

std::vector<double> registrations(const std::string& address, int count) {
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) micros.push_back(registerOnce(address));
    return micros;
}

std::vector<double> roundTrips(ClientTransport& client, const Address& echo, int count) {
    std::vector<std::uint8_t> payload(64, 'x');
    std::vector<double> micros;
    for (int i = 0; i < count; ++i) {
        auto t = Clock::now();
        client.sendWithReply(echo, Message(payload.data(), payload.size())).get();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    return micros;
}

// "--flood COUNT ADDRESS": COUNT request sockets that send until SIGTERM;
// prints "ready" once all are connected.
int runFlood(int count, const std::string& address) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        int s = nn_socket(AF_SP, NN_REQ);
        if (s < 0 || nn_connect(s, address.c_str()) < 0) return 1;
        sockets.push_back(s);
    }
    std::atomic<bool> stop{false};
    const std::uint8_t registration[12] = {0x10, 0, 0, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint8_t junk[16] = {0xde, 0xad, 0xbe, 0xef, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // A new request on a request socket drops the one before, so each send goes out at once.
    auto flood = [&](std::size_t first, std::size_t step) {
        for (unsigned n = 0; !stop.load(std::memory_order_relaxed); ++n)
            for (std::size_t i = first; i < sockets.size(); i += step) {
                if (n % 2 == 0)
                    nn_send(sockets[i], registration, sizeof registration, NN_DONTWAIT);
                else
                    nn_send(sockets[i], junk, sizeof junk, NN_DONTWAIT);
            }
    };
    std::thread a(flood, 0, 2), b(flood, 1, 2);
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&term, &sig);
    stop.store(true);
    a.join();
    b.join();
    std::_Exit(0);
}

// A registered client with 64 requests in flight at a time, until stopped.
struct FastPeer {
    FastPeer(Pool& pool, const std::string& address, const Address& echo)
        : client(pool, fresh(), optionsFor(address)), thread([this, echo] {
              std::vector<std::uint8_t> payload(64, 'y');
              while (!stop.load()) {
                  std::vector<ReplyFuture> replies;
                  for (int i = 0; i < 64; ++i)
                      replies.push_back(client.sendWithReply(echo, Message(payload.data(), payload.size())));
                  for (auto& r : replies) {
                      try {
                          r.get();
                          ++answered;
                      } catch (...) {
                          // A time-out under the flood is part of what is measured.
                      }
                  }
              }
          }) {}
    ~FastPeer() {
        stop.store(true);
        thread.join();
    }
    ClientTransport client;
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::thread thread;
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::string(argv[1]) == "--flood") return runFlood(std::atoi(argv[2]), argv[3]);
    const int connections = argc > 1 ? std::atoi(argv[1]) : 500;
    raiseDescriptorLimit();
    char dir[] = "/tmp/flood-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string ipc = std::string("ipc://") + dir + "/exchange";
    ReadyChild broker({AGENT_BROKER, ipc});

    Pool pool(4, 0);
    ClientTransport server(pool, fresh(), optionsFor(ipc));
    ClientTransport client(pool, fresh(), optionsFor(ipc));
    const Address echo = server.makeAddress(fresh(), 1);
    server.registerHandler(echo, echoOf);
    (void)roundTrips(client, echo, 50);

    const double quietRegistration = p50(registrations(ipc, 20));
    const double quietTrip = p50(roundTrips(client, echo, 500));

    std::vector<std::unique_ptr<ReadyChild>> flood;
    // About 250 sockets per process: nanomsg's own limit is near 500.
    for (int left = connections; left > 0; left -= 250)
        flood.push_back(std::make_unique<ReadyChild>(
            std::vector<std::string>{argv[0], "--flood", std::to_string(std::min(left, 250)), ipc}));
    FastPeer fast(pool, ipc, echo);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the flood is under way
    const auto floodStart = Clock::now();
    const long answeredBefore = fast.answered.load();
    const double floodRegistration = p50(registrations(ipc, 20));
    const double floodTrip = p50(roundTrips(client, echo, 500));
    const double floodSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
    const long fastAnswered = fast.answered.load() - answeredBefore;
    flood.clear();

    std::printf("flood: %d connections (REGISTRATION and junk) and one registered peer with 64 requests in flight\n",
                connections);
    std::printf("%-28s | %10s %10s | %7s %5s\n", "well-behaved client, p50 us", "quiet", "flood", "ratio", "aim");
    std::printf("%-28s | %10.1f %10.1f | %6.1fx %4s\n", "registration", quietRegistration, floodRegistration,
                floodRegistration / quietRegistration, "20x");
    std::printf("%-28s | %10.1f %10.1f | %6.1fx %4s\n", "64 B round trip", quietTrip, floodTrip, floodTrip / quietTrip,
                "20x");
    std::printf("fast peer: %ld round trips answered meanwhile, %.0f per s\n", fastAnswered,
                fastAnswered / floodSeconds);
    return 0;
}
