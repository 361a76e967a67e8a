/*
 * Sends formatted log records over a TCP connection that is opened on demand and dropped after a
 * failed send. The work starts in sink_it_: it discards a socket whose peer has gone, connects
 * when there is none, formats the record and passes the bytes to SendAll. Failures travel up as
 * spdlog_ex to sink_it_, which rethrows them and, once draining was requested, also stops further
 * attempts. An empty socket_ is the state that means "connect before sending".
 */
#include "TcpSink.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <spdlog/common.h>

namespace vy::soa::log {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// tv_usec has to stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// A non-blocking connect bounded by the time-out; the socket is blocking
// again afterwards. Returns 0 or an errno value.
int ConnectWithin(int fd, const addrinfo& addr, std::chrono::milliseconds timeout) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    int error = 0;
    if (::connect(fd, addr.ai_addr, addr.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
            // Writable only means that the attempt has ended. SO_ERROR tells how, and replaces
            // EINPROGRESS with 0 or the real error.
            socklen_t len = sizeof(error);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
                error = errno;
            }
        }
    }
    // Blocking mode must come back because the send time-out set in Connect acts on blocking calls
    // only. A failed socket is left as it is, since Connect does not keep it.
    if (error == 0 && fcntl(fd, F_SETFL, flags) < 0) error = errno;
    return error;
}

}  // namespace

TcpSink::TcpSink(TcpSinkConfig config) : config_(std::move(config)) {
    if (!config_.lazyConnect) Connect();
}

TcpSink::~TcpSink() = default;

void TcpSink::GiveUpAfterNextFailure() { draining_.store(true); }

void TcpSink::Connect() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(config_.port);
    const int rc = ::getaddrinfo(config_.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        throw spdlog::spdlog_ex("tcp sink: cannot resolve " + config_.host + ":" + port + ": " + gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
    int lastError = 0;
    // Addresses are tried in resolver order until one connects. The time-out applies to each
    // attempt, so two silent addresses at 1000 ms take about 2 s.
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        vy::internal::UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        if (!socket) {
            lastError = errno;
            continue;
        }
        const int fd = socket.get();
        lastError = ConnectWithin(fd, *a, config_.timeout);
        if (lastError == 0) {
            const timeval tv = ToTimeval(config_.timeout);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            socket_ = std::move(socket);
            return;
        }
    }
    throw spdlog::spdlog_ex("tcp sink: cannot connect to " + config_.host + ":" + port, lastError);
}

bool TcpSink::PeerClosed() const {
    char byte;
    // MSG_PEEK leaves a waiting byte unread, and MSG_DONTWAIT keeps a quiet but open peer from
    // blocking the log line.
    const ssize_t n = ::recv(socket_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    // 0: orderly close; an error other than "nothing to read": reset.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void TcpSink::SendAll(const char* data, std::size_t size) {
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(socket_.get(), data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EPIPE;
            // Part of the line may already be out, so the next record must start on a new
            // connection. A timed-out send also ends here, with EAGAIN.
            socket_.reset();
            throw spdlog::spdlog_ex("tcp sink: failed to send to " + config_.host + ":" + std::to_string(config_.port),
                                    error);
        }
        sent += static_cast<std::size_t>(n);
    }
}

void TcpSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (gaveUp_) return;
    try {
        // This check comes first because a send can succeed locally after the peer has closed,
        // losing the line unnoticed.
        if (socket_ && PeerClosed()) socket_.reset();
        if (!socket_) Connect();
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        SendAll(formatted.data(), formatted.size());
    } catch (const spdlog::spdlog_ex&) {
        // gaveUp_ can be a plain bool because base_sink calls this under its mutex; draining_ is
        // atomic because it is set without that lock.
        if (draining_.load()) gaveUp_ = true;
        throw;
    }
}

}  // namespace vy::soa::log
