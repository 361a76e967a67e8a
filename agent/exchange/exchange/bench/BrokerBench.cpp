// Round trips through the broker process next to a direct nanomsg REQ/REP
// echo of the same payload on the same transport: one client pair, then 16
// pairs at once (aggregate round trips per second); then the broker's CPU
// time per round trip and per idle second with 100 and 1000 registered
// clients polling it.
//   agent_exchange_broker_bench [ROUNDS]   (it runs itself with --clients for the idle clients)
// Prints p50 and p99 in microseconds and round trips per second per row,
// then the summary of brokered against direct with the aim of each row.
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchProcesses.h"
#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace {

using namespace agent::core::transport;
using Clock = std::chrono::steady_clock;
using agent::nanomsgexchange::bench::ReadyChild;
constexpr auto fresh = agent::nanomsgexchange::bench::freshUuid;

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
    ClientTransport server(pool, fresh(), options);
    ClientTransport client(pool, fresh(), options);
    Address echo = server.makeAddress(fresh(), 1);
    server.registerHandler(
        echo, [](MessageView v) { return Message(v.begin(), static_cast<std::size_t>(v.end() - v.begin())); });
    std::vector<std::uint8_t> payload(size, 'x');
    return measure(rounds, [&] { client.sendWithReply(echo, Message(payload.data(), payload.size())).get(); });
}

// clients threads, each doing rounds round trips; latencies of all, rate of all.
template <typename MakeRoundTrip>
Figures measureConcurrently(int clients, int rounds, MakeRoundTrip make) {
    std::vector<std::function<void()>> trips;
    for (int c = 0; c < clients; ++c) trips.push_back(make(c));
    for (auto& t : trips)
        for (int i = 0; i < 20; ++i) t();
    std::mutex mutex;
    std::vector<double> all;
    auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (auto& trip : trips)
        threads.emplace_back([&, trip] {
            std::vector<double> micros;
            for (int i = 0; i < rounds; ++i) {
                auto t = Clock::now();
                trip();
                micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
            }
            std::lock_guard<std::mutex> lock(mutex);
            all.insert(all.end(), micros.begin(), micros.end());
        });
    for (auto& t : threads) t.join();
    return figuresOf(all, std::chrono::duration<double>(Clock::now() - begin).count());
}

Figures directConcurrently(const std::string& address, std::size_t size, int clients, int rounds) {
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
    std::vector<int> reqs;
    std::vector<char> payload(size, 'x');
    Figures f = measureConcurrently(clients, rounds, [&](int) {
        int req = nn_socket(AF_SP, NN_REQ);
        nn_setsockopt(req, NN_SOL_SOCKET, NN_RCVMAXSIZE, &limit, sizeof limit);
        noDelay(req);
        nn_connect(req, address.c_str());
        reqs.push_back(req);
        return std::function<void()>([req, &payload] {
            nn_send(req, payload.data(), payload.size(), 0);
            void* buf = nullptr;
            if (nn_recv(req, &buf, NN_MSG, 0) >= 0) nn_freemsg(buf);
        });
    });
    for (int req : reqs) nn_close(req);
    nn_close(rep);
    echo.join();
    return f;
}

struct Pair {
    Pair(foundation::concurrent::threadpool::ThreadPool& pool, const ClientTransportOptions& options)
        : server(pool, fresh(), options), client(pool, fresh(), options), echo(server.makeAddress(fresh(), 1)) {
        server.registerHandler(
            echo, [](MessageView v) { return Message(v.begin(), static_cast<std::size_t>(v.end() - v.begin())); });
    }
    ClientTransport server;
    ClientTransport client;
    Address echo;
};

Figures brokeredConcurrently(const std::string& address, std::size_t size, int pairs, int rounds,
                             foundation::concurrent::threadpool::ThreadPool& pool) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    std::vector<std::unique_ptr<Pair>> made;
    std::vector<std::uint8_t> payload(size, 'x');
    return measureConcurrently(pairs, rounds, [&](int) {
        made.push_back(std::make_unique<Pair>(pool, options));
        Pair* p = made.back().get();
        return std::function<void()>(
            [p, &payload] { p->client.sendWithReply(p->echo, Message(payload.data(), payload.size())).get(); });
    });
}

// User and system CPU time of a process, in microseconds.
double cpuMicros(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return (utime + stime) * 1e6 / sysconf(_SC_CLK_TCK);
}

// Idle registered clients in a process of their own (nanomsg allows about
// 500 sockets per process): "--clients N ADDRESS" prints "ready" once all
// are connected and ends on SIGTERM.
int runIdleClients(int count, const std::string& address) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    ClientTransportOptions options;
    options.exchangeAddress = address;
    options.handshakeTimeout = std::chrono::seconds(30);
    std::vector<std::unique_ptr<ClientTransport>> idle;
    for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<ClientTransport>(pool, fresh(), options));
    std::printf("ready\n");
    std::fflush(stdout);
    int sig = 0;
    sigwait(&term, &sig);
    std::_Exit(0);
}

// The broker's CPU per idle second and per round trip of one pair while
// clients more clients are registered and polling.
void brokerCpu(const char* self, pid_t broker, const std::string& address, int clients, int rounds,
               foundation::concurrent::threadpool::ThreadPool& pool) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    std::vector<std::unique_ptr<ReadyChild>> idle;
    for (int left = clients; left > 0; left -= 250)
        idle.push_back(std::make_unique<ReadyChild>(
            std::vector<std::string>{self, "--clients", std::to_string(std::min(left, 250)), address}));
    Pair pair(pool, options);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // every poll is under way
    double before = cpuMicros(broker);
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    double idleCpu = (cpuMicros(broker) - before) / std::chrono::duration<double>(Clock::now() - t).count();
    std::vector<std::uint8_t> payload(64, 'x');
    before = cpuMicros(broker);
    for (int i = 0; i < rounds; ++i) pair.client.sendWithReply(pair.echo, Message(payload.data(), payload.size())).get();
    double perTrip = (cpuMicros(broker) - before) / rounds;
    std::printf("%6d polling clients | idle: %8.0f us CPU per s | 64 B round trip: %6.1f us CPU each\n", clients,
                idleCpu, perTrip);
}

struct Measured {
    Figures brokered, direct;
};

// The brokered against the direct figures, each with the aim it is held to.
void printSummary(const std::map<std::string, Measured>& one, const std::map<std::string, Measured>& sixteen) {
    struct Row {
        const char* what;
        double value;
        const char* aim;
        bool met;
    };
    auto p50x = [](const Measured& m) { return m.brokered.p50 / m.direct.p50; };
    auto rateX = [](const Measured& m) { return m.brokered.perSecond / m.direct.perSecond; };
    const Row rows[] = {
        {"one pair, ipc, 64 B: p50 x direct", p50x(one.at("ipc 64")), "<= 2.5x", p50x(one.at("ipc 64")) <= 2.5},
        {"one pair, tcp, 64 B: p50 x direct", p50x(one.at("tcp 64")), "<= 2.5x", p50x(one.at("tcp 64")) <= 2.5},
        {"16 pairs, ipc, 64 B: rt/s x direct", rateX(sixteen.at("ipc 64")), ">= 0.5x",
         rateX(sixteen.at("ipc 64")) >= 0.5},
        {"16 pairs, tcp, 64 B: rt/s x direct", rateX(sixteen.at("tcp 64")), ">= 0.5x",
         rateX(sixteen.at("tcp 64")) >= 0.5},
        {"one pair, ipc, 1 MiB: p50 x direct", p50x(one.at("ipc 1048576")), "<= 3x", p50x(one.at("ipc 1048576")) <= 3},
        {"16 pairs, ipc, 1 MiB: p99 / p50",
         sixteen.at("ipc 1048576").brokered.p99 / sixteen.at("ipc 1048576").brokered.p50, "<= 10x",
         sixteen.at("ipc 1048576").brokered.p99 / sixteen.at("ipc 1048576").brokered.p50 <= 10},
    };
    std::printf("\n%-36s | %8s | %8s | %s\n", "summary", "measured", "aim", "met");
    for (const auto& r : rows) std::printf("%-36s | %7.2fx | %8s | %s\n", r.what, r.value, r.aim, r.met ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::string(argv[1]) == "--clients") return runIdleClients(std::atoi(argv[2]), argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    // A thousand client sockets here, and their connections in the broker.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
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
    std::map<std::string, Measured> one, sixteen;
    std::printf("%-4s %8s | %10s %10s %10s | %10s %10s %10s | %6s\n", "", "payload", "broker p50", "p99", "rt/s",
                "direct p50", "p99", "rt/s", "p50 x");
    for (const auto& transport : {std::string("ipc"), std::string("tcp")}) {
        for (std::size_t size : {std::size_t(64), std::size_t(4096), std::size_t(1 << 20)}) {
            int n = size >= (1 << 20) ? std::max(20, rounds / 20) : rounds;
            Figures b = brokered(transport == "ipc" ? ipc : tcp, size, n, pool);
            Figures d =
                direct(transport == "ipc" ? directIpc : "tcp://127.0.0.1:" + std::to_string(freePort()), size, n);
            one[transport + " " + std::to_string(size)] = Measured{b, d};
            std::printf("%-4s %8zu | %10.1f %10.1f %10.0f | %10.1f %10.1f %10.0f | %6.2f\n", transport.c_str(), size,
                        b.p50, b.p99, b.perSecond, d.p50, d.p99, d.perSecond, b.p50 / d.p50);
        }
    }
    std::printf("\n16 pairs at once, %d round trips each\n", rounds / 5);
    std::printf("%-4s %8s | %10s %10s %10s | %10s %10s %10s | %6s\n", "", "payload", "broker p50", "p99", "rt/s",
                "direct p50", "p99", "rt/s", "rt/s x");
    for (const auto& transport : {std::string("ipc"), std::string("tcp")}) {
        for (std::size_t size : {std::size_t(64), std::size_t(4096), std::size_t(1 << 20)}) {
            int n = size >= (1 << 20) ? std::max(5, rounds / 100) : rounds / 5;
            Figures b = brokeredConcurrently(transport == "ipc" ? ipc : tcp, size, 16, n, pool);
            Figures d = directConcurrently(
                transport == "ipc" ? directIpc + "16" : "tcp://127.0.0.1:" + std::to_string(freePort()), size, 16, n);
            sixteen[transport + " " + std::to_string(size)] = Measured{b, d};
            std::printf("%-4s %8zu | %10.1f %10.1f %10.0f | %10.1f %10.1f %10.0f | %6.2f\n", transport.c_str(), size,
                        b.p50, b.p99, b.perSecond, d.p50, d.p99, d.perSecond, b.perSecond / d.perSecond);
        }
    }

    printSummary(one, sixteen);

    std::printf("\nbroker CPU (ipc)\n");
    for (int clients : {100, 1000}) {
        try {
            brokerCpu(argv[0], broker, ipc, clients, rounds * 4, pool);
        } catch (const std::exception& e) {
            std::printf("%6d polling clients | %s\n", clients, e.what());
        }
    }
    kill(broker, SIGTERM);
    int status = 0;
    waitpid(broker, &status, 0);
    return 0;
}
