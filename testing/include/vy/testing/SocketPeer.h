#pragma once
// A plain TCP peer on 127.0.0.1 that misbehaves on purpose, for the error
// paths of stream code: it closes at once, never sends, or reads slowly.
// It serves one connection on a thread of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vy::testing {

enum class PeerBehaviour {
    CloseAtOnce,  // closes the connection as soon as it is made
    NeverSend,    // keeps it open, reads and writes nothing
    ReadSlowly,   // reads small chunks with pauses until the other side closes
    ReadAll,      // reads everything at once until the other side closes
};

class SocketPeer {
public:
    // Listens on 127.0.0.1:port and serves the first connection.
    static std::unique_ptr<SocketPeer> Listen(std::uint16_t port, PeerBehaviour behaviour);
    // Connects to 127.0.0.1:port, trying again while nobody listens, for up
    // to timeout.
    static std::unique_ptr<SocketPeer> Connect(std::uint16_t port, PeerBehaviour behaviour,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    // A connection was made (accepted or connected) within timeout.
    [[nodiscard]] bool WaitConnected(std::chrono::milliseconds timeout);
    // The other side closed (a read returned 0) within timeout; readers only.
    [[nodiscard]] bool WaitPeerClosed(std::chrono::milliseconds timeout);
    // What has been read so far.
    std::string Received();
    // Set up and connection errors, in words (empty when none).
    std::string Error();

private:
    SocketPeer(PeerBehaviour behaviour);
    void serve(int listenFd, std::uint16_t port, std::chrono::milliseconds connectTimeout);
    void readLoop(int fd, std::size_t chunk, std::chrono::milliseconds pause);
    bool stopping();

    PeerBehaviour behaviour_;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool peerClosed_ = false;
    bool stop_ = false;
    std::string received_;
    std::string error_;
    std::thread thread_;
};

}  // namespace vy::testing
