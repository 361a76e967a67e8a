// CPU time and thread wake-ups of registered client transports that carry
// nothing, next to the floor: an idle transport has nothing to do but answer
// the exchange's poll time-out (one reply per exchange time-out).
//   agent_client_idle_bench [SECONDS]   (default 5; the broker is started here on ipc)
// Prints, per count of idle transports in this process, the process's CPU
// microseconds and voluntary context switches per idle second per transport,
// then one line for programs that read the figures:
//   summary cpu_us_1=114.8 wakeups_1=2.40 poll_replies_1=0.33 cpu_us_10=...
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

extern char** environ;

namespace {

using namespace agent::core::transport;
using Clock = std::chrono::steady_clock;

struct Usage {
    double cpuMicros;
    long switches;
};

Usage usageNow() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return {micros(u.ru_utime) + micros(u.ru_stime), u.ru_nvcsw};
}

void idleRow(const std::string& address, int count, int seconds, std::ostringstream& summary) {
    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    boost::uuids::random_generator fresh;
    ClientTransportOptions options;
    options.exchangeAddress = address;
    std::vector<std::unique_ptr<ClientTransport>> idle;
    for (int i = 0; i < count; ++i) idle.push_back(std::make_unique<ClientTransport>(pool, fresh(), options));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the handshakes' last acknowledgements are in
    Usage before = usageNow();
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    Usage after = usageNow();
    double elapsed = std::chrono::duration<double>(Clock::now() - t).count();
    double perTransport = elapsed * count;
    double pollReplies = 1.0 / std::chrono::duration<double>(idle.front()->getExchangeTimeout()).count();
    double cpu = (after.cpuMicros - before.cpuMicros) / perTransport;
    double wakeUps = (after.switches - before.switches) / perTransport;
    std::printf("%6d | %16.1f | %20.2f | %22.2f\n", count, cpu, wakeUps, pollReplies);
    summary << " cpu_us_" << count << '=' << cpu << " wakeups_" << count << '=' << wakeUps << " poll_replies_" << count
            << '=' << pollReplies;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    char dir[] = "/tmp/client-idle-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string ipc = std::string("ipc://") + dir + "/exchange";
    std::vector<std::string> args{AGENT_BROKER, ipc};
    std::vector<char*> argvBroker;
    for (auto& a : args) argvBroker.push_back(a.data());
    argvBroker.push_back(nullptr);
    pid_t broker = -1;
    if (posix_spawn(&broker, AGENT_BROKER, nullptr, nullptr, argvBroker.data(), environ) != 0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the handshake's resends cover the rest

    std::printf("idle client transports, %d s each row\n", seconds);
    std::printf("%6s | %16s | %20s | %22s\n", "count", "CPU us/s each", "wake-ups/s each", "floor: poll replies/s");
    int status = 0;
    std::ostringstream summary;
    summary << "summary";
    try {
        for (int count : {1, 10, 50}) idleRow(ipc, count, seconds, summary);
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        status = 1;
    }
    kill(broker, SIGTERM);
    waitpid(broker, nullptr, 0);
    std::printf("%s\n", summary.str().c_str());
    return status;
}
