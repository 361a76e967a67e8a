// Round trips through the broker process next to a direct nanomsg REQ/REP
// echo of the same payload on the same transport, one client at a time.
//   agent_exchange_broker_bench [ROUNDS]
// Prints p50 and p99 in microseconds and round trips per second per row.
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

extern char** environ;

namespace {

using namespace agent::core::transport;
using Clock = std::chrono::steady_clock;

struct Figures {
    double p50 = 0, p99 = 0, perSecond = 0;
};

Figures figuresOf(std::vector<double> micros, double seconds) {
    std::sort(micros.begin(), micros.end());
    Figures f;
    f.p50 = micros[micros.size() / 2];
    f.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    f.perSecond = micros.size() / seconds;
    return f;
}

template <typename RoundTrip>
Figures measure(int rounds, RoundTrip roundTrip) {
    for (int i = 0; i < std::min(rounds, 50); ++i) roundTrip();
    std::vector<double> micros;
    auto begin = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        roundTrip();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    }
    return figuresOf(micros, std::chrono::duration<double>(Clock::now() - begin).count());
}

int freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

void noDelay(int s) {
    int on = 1;
    nn_setsockopt(s, NN_TCP, NN_TCP_NODELAY, &on, sizeof on);
}

Figures direct(const std::string& address, std::size_t size, int rounds) {
    int rep = nn_socket(AF_SP, NN_REP);
    int limit = 16 * 1024 * 1024;
    nn_setsockopt(rep, NN_SOL_SOCKET, NN_RCVMAXSIZE, &limit, sizeof limit);
    noDelay(rep);
    nn_bind(rep, address.c_str());
    std::thread echo([rep] {
        for (;;) {
            void* buf = nullptr;
            int n = nn_recv(rep, &buf, NN_MSG, 0);
            if (n < 0) return;
            nn_send(rep, &buf, NN_MSG, 0);
        }
    });
    int req = nn_socket(AF_SP, NN_REQ);
    nn_setsockopt(req, NN_SOL_SOCKET, NN_RCVMAXSIZE, &limit, sizeof limit);
    noDelay(req);
    nn_connect(req, address.c_str());
    std::vector<char> payload(size, 'x');
    Figures f = measure(rounds, [&] {
        nn_send(req, payload.data(), payload.size(), 0);
        void* buf = nullptr;
        if (nn_recv(req, &buf, NN_MSG, 0) >= 0) nn_freemsg(buf);
    });
    nn_close(req);
    nn_close(rep);
    echo.join();
    return f;
}

Figures brokered(const std::string& address, std::size_t size, int rounds,
                 foundation::concurrent::threadpool::ThreadPool& pool) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    boost::uuids::random_generator fresh;
    ClientTransport server(pool, fresh(), options);
    ClientTransport client(pool, fresh(), options);
    Address echo = server.makeAddress(fresh(), 1);
    server.registerHandler(
        echo, [](MessageView v) { return Message(v.begin(), static_cast<std::size_t>(v.end() - v.begin())); });
    std::vector<std::uint8_t> payload(size, 'x');
    return measure(rounds, [&] { client.sendWithReply(echo, Message(payload.data(), payload.size())).get(); });
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    char dir[] = "/tmp/broker-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string ipc = std::string("ipc://") + dir + "/exchange";
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(freePort());
    const std::string directIpc = std::string("ipc://") + dir + "/direct";

    std::vector<std::string> args{AGENT_BROKER, ipc, tcp};
    std::vector<char*> argvBroker;
    for (auto& a : args) argvBroker.push_back(a.data());
    argvBroker.push_back(nullptr);
    pid_t broker = -1;
    if (posix_spawn(&broker, AGENT_BROKER, nullptr, nullptr, argvBroker.data(), environ) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the client's handshake resends cover the rest

    foundation::concurrent::threadpool::ThreadPool pool(4, 0);
    std::printf("%-4s %8s | %10s %10s %10s | %10s %10s %10s | %6s\n", "", "payload", "broker p50", "p99", "rt/s",
                "direct p50", "p99", "rt/s", "p50 x");
    for (const auto& transport : {std::string("ipc"), std::string("tcp")}) {
        for (std::size_t size : {std::size_t(64), std::size_t(4096), std::size_t(1 << 20)}) {
            int n = size >= (1 << 20) ? std::max(20, rounds / 20) : rounds;
            Figures b = brokered(transport == "ipc" ? ipc : tcp, size, n, pool);
            Figures d =
                direct(transport == "ipc" ? directIpc : "tcp://127.0.0.1:" + std::to_string(freePort()), size, n);
            std::printf("%-4s %8zu | %10.1f %10.1f %10.0f | %10.1f %10.1f %10.0f | %6.2f\n", transport.c_str(), size,
                        b.p50, b.p99, b.perSecond, d.p50, d.p99, d.perSecond, b.p50 / d.p50);
        }
    }
    kill(broker, SIGTERM);
    int status = 0;
    waitpid(broker, &status, 0);
    return 0;
}
