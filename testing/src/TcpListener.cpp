/*
 * Accepts loopback TCP connections on a background thread and collects the newline-ended lines
 * they send. The thread alone owns the sockets and the unfinished lines, while finished lines and
 * the connection count sit behind a mutex for the waiting and reading methods. Stopping writes to
 * a pipe that the thread polls, then joins it. A stopped listener can be started again on the same
 * port and keeps the lines and count gathered so far.
 */
#include "vy/testing/TcpListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

#include "vy/internal/UniqueFd.h"

namespace vy::testing {

namespace {

using vy::internal::UniqueFd;

// Port 0 lets the kernel choose, and boundPort receives the real number. As start passes port_ for
// both, a restart asks for the port chosen the first time.
UniqueFd ListenOn(int port, int& boundPort) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int fd = socket.get();
    // Lets a restart bind while connections from the earlier run still linger in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0) {
        throw std::runtime_error("listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    }
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return socket;
}

}  // namespace

TcpListener::TcpListener(Reading reading, int port) : reading_(reading), port_(port) { start(); }

TcpListener::~TcpListener() { stop(); }

void TcpListener::start() {
    // A joinable thread means the listener is already running, so a second start does nothing.
    if (thread_.joinable()) return;
    UniqueFd listenFd = ListenOn(port_, port_);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    wakeWrite_.reset(wake[1]);
    // The thread takes over both raw descriptors, and run wraps them in owners again. Only the
    // write end of the pipe stays with the object.
    thread_ = std::thread([this, listenFd = listenFd.release(), wakeRead = wake[0]] { run(listenFd, wakeRead); });
}

void TcpListener::stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    (void)!::write(wakeWrite_.get(), &byte, 1);
    // The write end must stay open until the thread has ended; after the join, start may be called
    // again.
    thread_.join();
    wakeWrite_.reset();
}

void TcpListener::run(int listenDescriptor, int wakeDescriptor) {
    const UniqueFd listenOwner(listenDescriptor);
    const UniqueFd wakeOwner(wakeDescriptor);
    const int listenFd = listenDescriptor;
    const int wakeFd = wakeDescriptor;
    struct Connection {
        UniqueFd fd;
        std::string partial;  // bytes after the last newline
    };
    // Keyed by descriptor and used only on this thread, so it needs no lock. Leaving run closes
    // all connections still in it.
    std::map<int, Connection> partial;
    for (;;) {
        // Rebuilt each round, as connections come and go: slot 0 is the wake pipe, slot 1 the
        // listener, and connections start at slot 2.
        std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        // With reading off, connections are accepted and held open but never read, so a sender's
        // buffers fill up.
        if (reading_ == Reading::On) {
            for (const auto& [fd, connection] : partial) fds.push_back({fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // The descriptor is both the key and the owned value, so erasing the entry also
                // closes the socket.
                partial[fd].fd.reset(fd);
                std::lock_guard<std::mutex> lock(mutex_);
                ++accepted_;
                changed_.notify_all();
            }
        }
        // A connection accepted in this round has no slot yet; its data is read in the next one.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n <= 0) {
                // An unfinished line is dropped along with its connection.
                partial.erase(fds[i].fd);
                continue;
            }
            std::string& rest = partial[fds[i].fd].partial;
            rest.append(buffer, static_cast<std::size_t>(n));
            std::vector<std::string> complete;
            // Reading "ab\ncd" yields "ab" and keeps "cd"; a following "e\n" then yields "cde".
            for (auto nl = rest.find('\n'); nl != std::string::npos; nl = rest.find('\n')) {
                complete.push_back(rest.substr(0, nl));
                rest.erase(0, nl + 1);
            }
            if (!complete.empty()) {
                // Taken once per read, so the lines of one read become visible together.
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.insert(lines_.end(), complete.begin(), complete.end());
                changed_.notify_all();
            }
        }
    }
}

std::vector<std::string> TcpListener::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::size_t TcpListener::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// n is the total since construction, not the number of new lines, and lines already there count at
// once.
bool TcpListener::waitForLines(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return lines_.size() >= n; });
}

bool TcpListener::waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

}  // namespace vy::testing
