#pragma once
// A line-recording TCP listener on 127.0.0.1 for tests of log senders.
//
//   vy::testing::TcpListener listener;             // any free port
//   ... point the sender at listener.port() ...
//   ASSERT_TRUE(listener.waitForLines(3));
//   listener.stop();   // connections refused from now on
//   listener.start();  // back on the same port
//
// With reading off it accepts connections but never reads them, so a
// sender's buffers fill up and its sends stall. Lines are recorded without
// their newline; a line cut off by a closed connection is dropped.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vy/internal/UniqueFd.h"

namespace vy::testing {

class TcpListener {
public:
    enum class Reading { On, Off };

    explicit TcpListener(Reading reading = Reading::On, int port = 0);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    int port() const { return port_; }
    // Closes the listening socket and every connection.
    void stop();
    // Listens again on the same port; throws std::runtime_error when it
    // cannot bind.
    void start();

    std::vector<std::string> lines() const;
    std::size_t connectionsAccepted() const;
    // Waits until at least n lines arrived; false after the time-out.
    [[nodiscard]] bool waitForLines(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    [[nodiscard]] bool waitForConnections(std::size_t n,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void run(int listenFd, int wakeFd);

    Reading reading_;
    int port_ = 0;
    vy::internal::UniqueFd wakeWrite_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t accepted_ = 0;
};

}  // namespace vy::testing
