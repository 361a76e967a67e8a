/*
 * Plays the other end of one loopback TCP connection on a background thread, either accepting or
 * connecting, and then closes, stalls or reads as its behaviour says. The thread reports its
 * progress through fields guarded by one mutex, and the waiting methods sleep on the condition
 * variable it signals. A pipe sits in the thread's poll calls so that the destructor can end it
 * early. Failures are kept as text for Error rather than thrown.
 */
#include "vy/testing/SocketPeer.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vy::testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

SocketPeer::SocketPeer(PeerBehaviour behaviour) : behaviour_(behaviour) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) error_ = errnoText("pipe");
}

// Binds and listens on the caller's thread, so a client may connect as soon as this returns. On
// failure no thread is started and the peer holds the error.
std::unique_ptr<SocketPeer> SocketPeer::Listen(std::uint16_t port, PeerBehaviour behaviour) {
    std::unique_ptr<SocketPeer> peer(new SocketPeer(behaviour));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in addr = loopback(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        // The text is made before close, which could change errno.
        peer->error_ = errnoText("listening");
        if (fd >= 0) close(fd);
        return peer;
    }
    // The raw pointer stays valid because the destructor joins the thread. The thread takes over
    // the descriptor and closes it.
    peer->thread_ = std::thread([p = peer.get(), fd] { p->serve(fd, 0, {}); });
    return peer;
}

// Returns at once; the thread keeps trying until the timeout, and WaitConnected or Error tells the
// outcome.
std::unique_ptr<SocketPeer> SocketPeer::Connect(std::uint16_t port, PeerBehaviour behaviour,
                                                std::chrono::milliseconds timeout) {
    std::unique_ptr<SocketPeer> peer(new SocketPeer(behaviour));
    peer->thread_ = std::thread([p = peer.get(), port, timeout] { p->serve(-1, port, timeout); });
    return peer;
}

SocketPeer::~SocketPeer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (stopPipe_[1] >= 0) {
        // The byte is never read, so the pipe stays readable and each later poll on it returns at
        // once too.
        const char byte = 0;
        [[maybe_unused]] ssize_t ignored = write(stopPipe_[1], &byte, 1);
    }
    // Joining comes before closing the pipe, as the thread may still be polling it.
    if (thread_.joinable()) thread_.join();
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

bool SocketPeer::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

// A listenFd of 0 or more means accept one connection; -1 means connect to port until
// connectTimeout runs out.
void SocketPeer::serve(int listenFd, std::uint16_t port, std::chrono::milliseconds connectTimeout) {
    int fd = -1;
    if (listenFd >= 0) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // Only one connection is served, so the listening socket is closed either way.
        close(listenFd);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
        const sockaddr_in addr = loopback(port);
        while (fd < 0 && !stopping() && std::chrono::steady_clock::now() < deadline) {
            // Each attempt needs a new socket, since the state of one after a failed connect is
            // not specified.
            fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
            close(fd);
            fd = -1;
            // Nobody listens yet: the other side is still starting.
            pollfd stop{stopPipe_[0], POLLIN, 0};
            // Waits 5 ms between attempts but wakes at once on a stop.
            poll(&stop, 1, 5);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Being stopped before a connection is not an error. connected_ stays true after the
        // connection closes.
        if (fd < 0 && !stop_) error_ = "no connection made";
        connected_ = fd >= 0;
    }
    changed_.notify_all();
    if (fd < 0) return;

    switch (behaviour_) {
    case PeerBehaviour::CloseAtOnce: break;
    case PeerBehaviour::NeverSend: {
        // Holds the connection open without reading or sending until the destructor wakes it.
        pollfd stop{stopPipe_[0], POLLIN, 0};
        poll(&stop, 1, -1);
        break;
    }
    // At 32 KiB per 2 ms pause this reads at most about 16 MB a second.
    case PeerBehaviour::ReadSlowly: readLoop(fd, 32 * 1024, std::chrono::milliseconds(2)); break;
    case PeerBehaviour::ReadAll: readLoop(fd, 256 * 1024, std::chrono::milliseconds(0)); break;
    }
    close(fd);
}

void SocketPeer::readLoop(int fd, std::size_t chunk, std::chrono::milliseconds pause) {
    std::string buffer(chunk, '\0');
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A stop wins over waiting data, so bytes not yet read are left out of received_.
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) return;
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (n > 0) received_.append(buffer.data(), static_cast<std::size_t>(n));
            // End of file and a read error both count as the peer having closed.
            if (n <= 0) peerClosed_ = true;
        }
        changed_.notify_all();
        if (n <= 0) return;
        if (pause.count() > 0) {
            // The pause is the behaviour under test: the sender's buffers fill.
            pollfd stop{stopPipe_[0], POLLIN, 0};
            poll(&stop, 1, static_cast<int>(pause.count()));
        }
    }
}

bool SocketPeer::WaitConnected(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return connected_; });
}

// Only readLoop sets this flag, so with CloseAtOnce or NeverSend the call waits out the timeout
// and returns false.
bool SocketPeer::WaitPeerClosed(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return peerClosed_; });
}

std::string SocketPeer::Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string SocketPeer::Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

}  // namespace vy::testing
