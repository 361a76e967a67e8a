// Round trips through the broker process next to a direct nanomsg REQ/REP
// echo of the same payload on the same transport: one client pair, then 16
// pairs at once (aggregate round trips per second, and for 64 B the CPU
// share of each broker thread); then the broker's CPU time per round trip
// and per idle second with 100 and 1000 registered clients polling it. Then
// it runs the storage device and idle client benchmarks found beside it and
// ends with every aim held against its figure in one table.
//   agent_exchange_broker_bench [ROUNDS]   (it runs itself with --clients for the idle clients)
// Prints p50 and p99 in microseconds and round trips per second per row.
// The broker's own log goes to a file in the run's folder, named at the end.
// Each broker thread is shown by its name and by what it runs, read once from
// gdb's backtraces (when gdb is there and may attach), since today the
// threads all carry the process's name.
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/tcp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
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
using agent::nanomsgexchange::bench::Finished;
using agent::nanomsgexchange::bench::raiseDescriptorLimit;
using agent::nanomsgexchange::bench::ReadyChild;
using agent::nanomsgexchange::bench::runToEnd;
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

constexpr int receiveLimit = 16 * 1024 * 1024;

// A nanomsg REP socket bound at address that echoes each request in the
// buffer it came in; closed, and its thread joined, when it goes.
struct DirectEcho {
    explicit DirectEcho(const std::string& address) : rep(nn_socket(AF_SP, NN_REP)) {
        nn_setsockopt(rep, NN_SOL_SOCKET, NN_RCVMAXSIZE, &receiveLimit, sizeof receiveLimit);
        noDelay(rep);
        nn_bind(rep, address.c_str());
        thread = std::thread([rep = rep] {
            for (;;) {
                void* buf = nullptr;
                int n = nn_recv(rep, &buf, NN_MSG, 0);
                if (n < 0) return;
                nn_send(rep, &buf, NN_MSG, 0);
            }
        });
    }
    ~DirectEcho() {
        nn_close(rep);
        thread.join();
    }
    int rep;
    std::thread thread;
};

int directRequester(const std::string& address) {
    int req = nn_socket(AF_SP, NN_REQ);
    nn_setsockopt(req, NN_SOL_SOCKET, NN_RCVMAXSIZE, &receiveLimit, sizeof receiveLimit);
    noDelay(req);
    nn_connect(req, address.c_str());
    return req;
}

void directRoundTrip(int req, const std::vector<char>& payload) {
    nn_send(req, payload.data(), payload.size(), 0);
    void* buf = nullptr;
    if (nn_recv(req, &buf, NN_MSG, 0) >= 0) nn_freemsg(buf);
}

Figures direct(const std::string& address, std::size_t size, int rounds) {
    DirectEcho echo(address);
    const int req = directRequester(address);
    const std::vector<char> payload(size, 'x');
    Figures f = measure(rounds, [&] { directRoundTrip(req, payload); });
    nn_close(req);
    return f;
}

// The request payload, made once: each round sends it shared, as the direct
// pair's echo hands back nanomsg's own buffer, so neither side pays a copy of
// the benchmark's own.
Message filled(std::size_t size) {
    const std::vector<std::uint8_t> bytes(size, 'x');
    return Message(bytes.data(), bytes.size());
}

// A serving and a calling transport; the server echoes the request's own bytes.
struct Pair {
    Pair(foundation::concurrent::threadpool::ThreadPool& pool, const ClientTransportOptions& options)
        : server(pool, fresh(), options), client(pool, fresh(), options), echo(server.makeAddress(fresh(), 1)) {
        server.registerHandler(echo, [](MessageView v) { return Message(v); });
    }
    ClientTransport server;
    ClientTransport client;
    Address echo;
};

Figures brokered(const std::string& address, std::size_t size, int rounds,
                 foundation::concurrent::threadpool::ThreadPool& pool) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    Pair pair(pool, options);
    const Message payload = filled(size);
    return measure(rounds, [&] { pair.client.sendWithReply(pair.echo, Message(payload.makeView())).get(); });
}

// clients threads, each doing rounds round trips; latencies of all, rate of
// all. atStart and atEnd run just before and after the measured interval.
template <typename MakeRoundTrip>
Figures measureConcurrently(int clients, int rounds, MakeRoundTrip make, const std::function<void()>& atStart = {},
                            const std::function<void()>& atEnd = {}) {
    std::vector<std::function<void()>> trips;
    for (int c = 0; c < clients; ++c) trips.push_back(make(c));
    for (auto& t : trips)
        for (int i = 0; i < 20; ++i) t();
    std::mutex mutex;
    std::vector<double> all;
    if (atStart) atStart();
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
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (atEnd) atEnd();
    return figuresOf(all, seconds);
}

Figures directConcurrently(const std::string& address, std::size_t size, int clients, int rounds) {
    DirectEcho echo(address);
    std::vector<int> reqs;
    const std::vector<char> payload(size, 'x');
    Figures f = measureConcurrently(clients, rounds, [&](int) {
        const int req = directRequester(address);
        reqs.push_back(req);
        return std::function<void()>([req, &payload] { directRoundTrip(req, payload); });
    });
    for (int req : reqs) nn_close(req);
    return f;
}

struct StatLine {
    std::string comm;
    double cpuMicros = 0;  // user and system
};

// The name and CPU time in a /proc stat file; nothing once the process or
// thread has ended.
std::optional<StatLine> readStat(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > text.size())
        return std::nullopt;
    StatLine line;
    line.comm = text.substr(open + 1, close - open - 1);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    line.cpuMicros = (utime + stime) * 1e6 / sysconf(_SC_CLK_TCK);
    return line;
}

// User and system CPU time of a process, in microseconds.
double cpuMicros(pid_t pid) {
    auto line = readStat("/proc/" + std::to_string(pid) + "/stat");
    return line ? line->cpuMicros : 0;
}

// Every thread of a process by id, with its name and CPU time so far.
std::map<pid_t, StatLine> threadsOf(pid_t pid) {
    std::map<pid_t, StatLine> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        if (auto line = readStat(task.path() / "stat"))
            threads[static_cast<pid_t>(std::atoi(task.path().filename().c_str()))] = *line;
    return threads;
}

struct Frame {
    std::string function;  // "??" when gdb has no symbol for it
    std::string library;   // only when gdb names one
};

// One frame line of a gdb backtrace: "#3  0x... in f (...) at ..." or
// "#3  f (...) at ..." or "#3  0x... in ?? () from /lib/libx.so.5".
Frame frameOf(const std::string& line) {
    Frame frame;
    std::size_t at = line.find(' ');
    if (at == std::string::npos || (at = line.find_first_not_of(' ', at)) == std::string::npos) return frame;
    std::string rest = line.substr(at);
    if (rest.rfind("0x", 0) == 0) {
        const auto in = rest.find(" in ");
        if (in == std::string::npos) return frame;
        rest = rest.substr(in + 4);
    }
    frame.function = rest.substr(0, rest.find(" ("));
    const auto from = rest.rfind(" from ");
    if (from != std::string::npos) frame.library = rest.substr(from + 6);
    return frame;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Frames every thread has: the C library's and the C++ library's thread start.
bool isThreadPlumbing(const Frame& frame) {
    const std::string& f = frame.function;
    if (f == "start_thread" || startsWith(f, "clone") || f == "_start" || startsWith(f, "__libc_start")) return true;
    return f == "??" && (frame.library.find("libstdc++") != std::string::npos ||
                         frame.library.find("/libc.so") != std::string::npos);
}

// "agent::x::ExchangeInputSelector::run" → "ExchangeInputSelector::run":
// the last two names, without arguments and template arguments.
std::string shortName(const std::string& function) {
    std::vector<std::string> parts(1);
    int depth = 0;
    for (std::size_t i = 0; i < function.size(); ++i) {
        const char c = function[i];
        if (c == '<') ++depth;
        if (c == '>') --depth;
        if (depth > 0 || c == '<' || c == '>') continue;
        if (c == '(' && function.compare(i, 11, "(anonymous ") != 0) break;
        if (c == ':' && i + 1 < function.size() && function[i + 1] == ':') {
            parts.emplace_back();
            ++i;
            continue;
        }
        parts.back() += c;
    }
    return parts.size() < 2 ? parts.back() : parts[parts.size() - 2] + "::" + parts.back();
}

// What a thread runs: its outermost frame past the thread start, or the
// library that frame is in when gdb has no name for it.
std::string roleOf(const std::vector<Frame>& innermostFirst) {
    for (auto frame = innermostFirst.rbegin(); frame != innermostFirst.rend(); ++frame) {
        if (isThreadPlumbing(*frame)) continue;
        if (frame->function != "??") return shortName(frame->function);
        const std::string file = std::filesystem::path(frame->library).filename();
        return file.substr(0, file.find(".so")) + " (no symbols)";
    }
    return "?";
}

// What each thread of a process runs, by thread id, from one set of gdb
// backtraces (the process stops for about two seconds); empty when gdb is
// missing or may not attach.
std::map<pid_t, std::string> threadRoles(pid_t pid) {
    const Finished gdb =
        runToEnd({"gdb", "-nx", "-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"}, "/dev/null");
    std::map<pid_t, std::string> roles;
    pid_t tid = 0;
    std::vector<Frame> frames;
    auto finish = [&] {
        if (tid > 0) roles[tid] = roleOf(frames);
        frames.clear();
    };
    for (const auto& line : gdb.lines) {
        const auto lwp = line.find("(LWP ");
        if (startsWith(line, "Thread ") && lwp != std::string::npos) {
            finish();
            tid = static_cast<pid_t>(std::atoi(line.c_str() + lwp + 5));
        } else if (startsWith(line, "#")) {
            frames.push_back(frameOf(line));
        }
    }
    finish();
    return roles;
}

// The CPU time each thread of the broker spends over one measured interval.
class ThreadCpu {
public:
    explicit ThreadCpu(pid_t pid) : pid_(pid) {}
    void start() {
        before_ = threadsOf(pid_);
        begin_ = Clock::now();
    }
    void stop() {
        after_ = threadsOf(pid_);
        seconds_ = std::chrono::duration<double>(Clock::now() - begin_).count();
    }
    void print(const std::string& title, const std::map<pid_t, std::string>& roles) const;

private:
    pid_t pid_;
    std::map<pid_t, StatLine> before_, after_;
    Clock::time_point begin_;
    double seconds_ = 0;
};

// Threads of one name that run the same thing share a line.
void ThreadCpu::print(const std::string& title, const std::map<pid_t, std::string>& roles) const {
    struct Group {
        int threads = 0;
        double micros = 0;
    };
    std::map<std::pair<std::string, std::string>, Group> groups;
    double total = 0;
    for (const auto& [tid, now] : after_) {
        const auto was = before_.find(tid);
        const double spent = now.cpuMicros - (was == before_.end() ? 0 : was->second.cpuMicros);
        const auto role = roles.find(tid);
        Group& group = groups[{now.comm, role == roles.end() ? "?" : role->second}];
        ++group.threads;
        group.micros += spent;
        total += spent;
    }
    std::vector<std::pair<std::pair<std::string, std::string>, Group>> sorted(groups.begin(), groups.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.second.micros > b.second.micros; });
    std::printf("\nbroker threads, %s: %.1f s measured, the broker used %.2f cores\n", title.c_str(), seconds_,
                total / 1e6 / seconds_);
    std::printf("%-16s | %-40s | %7s | %11s | %11s\n", "thread name", "runs", "threads", "% of a core", "% of broker");
    for (const auto& [key, group] : sorted)
        std::printf("%-16s | %-40s | %7d | %11.1f | %11.1f\n", key.first.c_str(), key.second.c_str(), group.threads,
                    group.micros / 1e4 / seconds_, total > 0 ? 100 * group.micros / total : 0.0);
}

Figures brokeredConcurrently(const std::string& address, std::size_t size, int pairs, int rounds,
                             foundation::concurrent::threadpool::ThreadPool& pool, ThreadCpu* threads = nullptr) {
    ClientTransportOptions options;
    options.exchangeAddress = address;
    std::vector<std::unique_ptr<Pair>> made;
    const Message payload = filled(size);
    auto make = [&](int) {
        made.push_back(std::make_unique<Pair>(pool, options));
        Pair* p = made.back().get();
        return std::function<void()>(
            [p, &payload] { p->client.sendWithReply(p->echo, Message(payload.makeView())).get(); });
    };
    if (!threads) return measureConcurrently(pairs, rounds, make);
    return measureConcurrently(
        pairs, rounds, make, [threads] { threads->start(); }, [threads] { threads->stop(); });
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
    for (int i = 0; i < rounds; ++i)
        pair.client.sendWithReply(pair.echo, Message(payload.data(), payload.size())).get();
    double perTrip = (cpuMicros(broker) - before) / rounds;
    std::printf("%6d polling clients | idle: %8.0f us CPU per s | 64 B round trip: %6.1f us CPU each\n", clients,
                idleCpu, perTrip);
}

struct Measured {
    Figures brokered, direct;
};
using ByCase = std::map<std::string, Measured>;  // by "ipc 64", "tcp 1048576", ...
using Summary = std::map<std::string, double>;   // a program's summary line

const char* payloadRowHeader = "%-4s %8s | %10s %10s %10s | %10s %10s %10s | %6s\n";
const char* payloadRow = "%-4s %8zu | %10.1f %10.1f %10.0f | %10.1f %10.1f %10.0f | %6.2f\n";

ByCase onePair(const std::string& ipc, const std::string& tcp, const std::string& directIpc, int rounds,
               foundation::concurrent::threadpool::ThreadPool& pool) {
    ByCase one;
    std::printf(payloadRowHeader, "", "payload", "broker p50", "p99", "rt/s", "direct p50", "p99", "rt/s", "p50 x");
    for (const auto& transport : {std::string("ipc"), std::string("tcp")}) {
        for (std::size_t size : {std::size_t(64), std::size_t(4096), std::size_t(1 << 20)}) {
            int n = size >= (1 << 20) ? std::max(20, rounds / 20) : rounds;
            Figures b = brokered(transport == "ipc" ? ipc : tcp, size, n, pool);
            Figures d =
                direct(transport == "ipc" ? directIpc : "tcp://127.0.0.1:" + std::to_string(freePort()), size, n);
            one[transport + " " + std::to_string(size)] = Measured{b, d};
            std::printf(payloadRow, transport.c_str(), size, b.p50, b.p99, b.perSecond, d.p50, d.p99, d.perSecond,
                        b.p50 / d.p50);
        }
    }
    return one;
}

// The 64 B rows also take each broker thread's CPU over their interval.
ByCase sixteenPairs(const std::string& ipc, const std::string& tcp, const std::string& directIpc, int rounds,
                    foundation::concurrent::threadpool::ThreadPool& pool, pid_t broker,
                    const std::map<pid_t, std::string>& roles) {
    ByCase sixteen;
    std::printf("\n16 pairs at once, %d round trips each (%d at 64 B)\n", rounds / 5, rounds);
    std::printf(payloadRowHeader, "", "payload", "broker p50", "p99", "rt/s", "direct p50", "p99", "rt/s", "rt/s x");
    std::vector<std::pair<std::string, ThreadCpu>> threads;
    for (const auto& transport : {std::string("ipc"), std::string("tcp")}) {
        for (std::size_t size : {std::size_t(64), std::size_t(4096), std::size_t(1 << 20)}) {
            // At 64 B the thread shares need seconds, /proc counting CPU in 10 ms ticks.
            int n = size >= (1 << 20) ? std::max(5, rounds / 100) : size == 64 ? rounds : rounds / 5;
            if (size == 64) threads.emplace_back("16 pairs, " + transport + ", 64 B", ThreadCpu(broker));
            Figures b = brokeredConcurrently(transport == "ipc" ? ipc : tcp, size, 16, n, pool,
                                             size == 64 ? &threads.back().second : nullptr);
            Figures d = directConcurrently(
                transport == "ipc" ? directIpc + "16" : "tcp://127.0.0.1:" + std::to_string(freePort()), size, 16, n);
            sixteen[transport + " " + std::to_string(size)] = Measured{b, d};
            std::printf(payloadRow, transport.c_str(), size, b.p50, b.p99, b.perSecond, d.p50, d.p99, d.perSecond,
                        b.perSecond / d.perSecond);
        }
    }
    if (roles.empty()) std::printf("\n(gdb is missing or may not attach: threads of one name are not told apart)\n");
    for (const auto& [title, cpu] : threads) cpu.print(title, roles);
    return sixteen;
}

// The key=value words of the "summary ..." line a program printed.
Summary summaryOf(const Finished& run) {
    Summary values;
    for (const auto& line : run.lines) {
        if (!startsWith(line, "summary ")) continue;
        std::istringstream words(line.substr(8));
        for (std::string word; words >> word;) {
            const auto equals = word.find('=');
            if (equals != std::string::npos)
                values[word.substr(0, equals)] = std::strtod(word.c_str() + equals + 1, nullptr);
        }
    }
    return values;
}

// Runs one of the other benchmarks, shows its table and returns its summary.
Summary runBeside(const char* what, const char* program, const std::string& errors) {
    std::printf("\n%s (%s)\n", what, std::filesystem::path(program).filename().c_str());
    const Finished run = runToEnd({program}, errors);
    for (const auto& line : run.lines)
        if (!startsWith(line, "summary ") && line != "bound") std::printf("  %s\n", line.c_str());
    if (!run.exitedZero) std::printf("  (it failed, its rows below may be missing; its errors: %s)\n", errors.c_str());
    return summaryOf(run);
}

struct AimRow {
    std::string what;
    std::optional<double> measured, reference;
    const char* unit;
    std::string referenceName;
    const char* aim;
    bool atMost;  // the ratio measured / reference must be at most bound, else at least
    double bound;
};

std::optional<double> valueIn(const Summary& summary, const std::string& key) {
    const auto found = summary.find(key);
    if (found == summary.end()) return std::nullopt;
    return found->second;
}

std::vector<AimRow> aimRows(const ByCase& one, const ByCase& sixteen, const Summary& store, const Summary& idle) {
    auto p50 = [&](const char* key, std::string what, const char* aim, double bound) {
        const Measured& m = one.at(key);
        return AimRow{std::move(what), m.brokered.p50, m.direct.p50, "us", "direct p50", aim, true, bound};
    };
    auto rate = [&](const char* key, std::string what) {
        const Measured& m = sixteen.at(key);
        return AimRow{
            std::move(what), m.brokered.perSecond, m.direct.perSecond, "rt/s", "16 direct", ">= 0.5x", false, 0.5};
    };
    auto write = [&](const std::string& block, std::string what, const char* aim, double bound) {
        auto broker = valueIn(store, "broker_write_" + block), direct = valueIn(store, "direct_write_" + block);
        return AimRow{std::move(what), broker, direct, "MiB/s", "direct path", aim, false, bound};
    };
    const Measured& big = sixteen.at("ipc 1048576");
    return {
        p50("ipc 64", "one pair, ipc, 64 B: p50", "<= 2.5x", 2.5),
        p50("tcp 64", "one pair, tcp, 64 B: p50", "<= 2.5x", 2.5),
        rate("ipc 64", "16 pairs at once, ipc, 64 B: round trips/s"),
        rate("tcp 64", "16 pairs at once, tcp, 64 B: round trips/s"),
        p50("ipc 1048576", "one pair, ipc, 1 MiB: p50", "<= 3x", 3),
        p50("tcp 1048576", "one pair, tcp, 1 MiB: p50", "<= 3x", 3),
        {"16 pairs at once, ipc, 1 MiB: p99", big.brokered.p99, big.brokered.p50, "us", "its p50", "<= 10x", true, 10},
        write("4096", "storage device over the exchange, 4 KiB: write", ">= 0.25x", 0.25),
        write("1048576", "storage device over the exchange, 1 MiB: write", ">= 0.5x", 0.5),
        // The exchange's poll reply is the floor: each one wakes nanomsg's
        // worker and the io thread a few times (read it, send the next poll),
        // counted over every thread of the process. A timer of the transport's
        // own adds its rate on top; the old 10 ms loop came to about 300 per reply.
        {"an idle client transport: wake-ups/s", valueIn(idle, "wakeups_1"), valueIn(idle, "poll_replies_1"), "/s",
         "poll replies", "only theirs (<= 6x)", true, 6},
    };
}

std::string withUnit(const std::optional<double>& value, const char* unit) {
    if (!value) return "n/a";
    char text[48];
    std::snprintf(text, sizeof text, *value < 10 ? "%.2f %s" : "%.1f %s", *value, unit);
    return text;
}

void printAims(const std::vector<AimRow>& rows) {
    std::printf("\n%-48s | %14s | %-28s | %7s | %-19s | %s\n", "case", "measured", "floor / reference", "ratio", "aim",
                "met");
    for (const auto& row : rows) {
        const bool known = row.measured && row.reference && *row.reference > 0;
        const double ratio = known ? *row.measured / *row.reference : 0;
        char ratioText[16] = "n/a";
        if (known) std::snprintf(ratioText, sizeof ratioText, "%.2fx", ratio);
        const bool met = row.atMost ? ratio <= row.bound : ratio >= row.bound;
        const std::string reference = row.referenceName + " " + withUnit(row.reference, row.unit);
        std::printf("%-48s | %14s | %-28s | %7s | %-19s | %s\n", row.what.c_str(),
                    withUnit(row.measured, row.unit).c_str(), reference.c_str(), ratioText, row.aim,
                    !known ? "not measured"
                    : met  ? "yes"
                           : "no");
    }
}

std::size_t linesIn(const std::string& path) {
    std::ifstream in(path);
    return static_cast<std::size_t>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 4 && std::string(argv[1]) == "--clients") return runIdleClients(std::atoi(argv[2]), argv[3]);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    // A thousand client sockets here, and their connections in the broker.
    raiseDescriptorLimit();
    char dir[] = "/tmp/broker-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string ipc = std::string("ipc://") + dir + "/exchange";
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(freePort());
    const std::string directIpc = std::string("ipc://") + dir + "/direct";
    const std::string brokerLog = std::string(dir) + "/broker.log";

    ByCase one, sixteen;
    {
        ReadyChild broker({AGENT_BROKER, ipc, tcp}, brokerLog);
        if (broker.said != "bound\n") {
            std::fprintf(stderr, "the broker did not start; its log is %s\n", brokerLog.c_str());
            return 1;
        }
        const auto roles = threadRoles(broker.pid);
        foundation::concurrent::threadpool::ThreadPool pool(4, 0);
        one = onePair(ipc, tcp, directIpc, rounds, pool);
        sixteen = sixteenPairs(ipc, tcp, directIpc, rounds, pool, broker.pid, roles);
        std::printf("\nbroker CPU (ipc)\n");
        for (int clients : {100, 1000}) {
            try {
                brokerCpu(argv[0], broker.pid, ipc, clients, rounds * 4, pool);
            } catch (const std::exception& e) {
                std::printf("%6d polling clients | %s\n", clients, e.what());
            }
        }
    }
    const Summary store =
        runBeside("storage device over the exchange and direct", STORE_CLIENT_BENCH, std::string(dir) + "/store.log");
    const Summary idle = runBeside("idle client transports", IDLE_CLIENT_BENCH, std::string(dir) + "/idle.log");
    printAims(aimRows(one, sixteen, store, idle));
    std::printf("\nthe broker logged %zu lines to %s\n", linesIn(brokerLog), brokerLog.c_str());
    return 0;
}
