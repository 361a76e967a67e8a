#pragma once
// What the agent peer programs of cross-process tests share: whole output
// lines from any thread, fresh uuids, client-transport options for a test
// broker, and SIGTERM taken by sigwait alone.
//
//   int main(int argc, char** argv) {
//       vy::testing::agentpeer::blockSigterm();          // before any thread starts
//       agent::core::transport::ClientTransport t(pool, node, vy::testing::agentpeer::options(argv[1]));
//       vy::testing::agentpeer::say("ready");
//       vy::testing::agentpeer::awaitSigterm();
//   }

#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "agent/core/transport/ClientTransport.h"

namespace vy::testing::agentpeer {

// One line on stdout, flushed, never interleaved with another thread's.
inline void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

inline boost::uuids::uuid fresh() {
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

// Quick resends and hand-shake for a broker on this machine; a far end that
// is gone shows as an error within replyTimeout.
inline agent::core::transport::ClientTransportOptions options(
    const std::string& exchange, std::chrono::milliseconds replyTimeout = std::chrono::seconds(10)) {
    agent::core::transport::ClientTransportOptions o;
    o.exchangeAddress = exchange;
    o.resendInterval = std::chrono::milliseconds(30);
    o.handshakeTimeout = std::chrono::seconds(5);
    o.replyTimeout = replyTimeout;
    return o;
}

// Blocked in the calling thread and in every thread it starts later.
inline void blockSigterm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

inline void awaitSigterm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    sigwait(&set, &signal);
}

}  // namespace vy::testing::agentpeer
