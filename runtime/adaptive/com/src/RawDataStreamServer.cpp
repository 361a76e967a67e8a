/*
 * Runs the listening end of a raw TCP stream on the loopback address: it binds, accepts one peer
 * per wait and then moves bytes over that connection. Both forms of WaitForConnection end in one
 * routine that fills mFD, the listening socket, and mAcceptedFD, the connection; reads and writes
 * use only the latter. A closed descriptor is held as -1, so a read or write without a connection
 * fails with EBADF and comes back as kNotConnected. A wait must therefore succeed before data can
 * flow. The transfer loop and the mapping from errno to raw error codes are in the detail helpers.
 */
#include <ara/com/raw/raw_data_stream_server.h>

#include <cerrno>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RawLog.h"
#include "Socket.h"

namespace ara::com::raw {

using detail::log;
using detail::logTimeout;

namespace {

constexpr detail::ReadTexts kServerRead{"Raw Data Stream ReadData element.numberOfBytes is "};
// The flag true makes writeFailure append errno to the first text, which is why that text ends in
// "errno ".
constexpr detail::WriteTexts kServerWrite{"Raw Data Stream sending data failed with errno ", true,
                                          "Raw Data WriteData errno is "};
constexpr detail::WriteTexts kServerTimedWrite{"Raw Data Stream WriteData sending data failed with errno ", true,
                                               "Raw Data Stream WriteData errno is "};

ara::core::Result<void> failWith(RawErrc c) noexcept { return ara::core::Result<void>(MakeErrorCode(c)); }

// The texts of the timed wait carry "WaitForConnection " after the prefix.
const char* pick(bool timed, const char* timedText, const char* plainText) { return timed ? timedText : plainText; }

// Leaves the caller's descriptor at -1 whatever close returned, so a second call does nothing and
// cannot hit a number the system has since given to another file.
void closeIfOpen(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

// Opens no socket. That is left to waitForConnection, which takes its port from the process-wide
// counter and not from this instance name.
RawDataStreamServer::RawDataStreamServer(const ara::core::InstanceSpecifier& instance) noexcept
    : instance_(instance.ToString().data(), static_cast<std::size_t>(instance.ToString().size())) {}

RawDataStreamServer::~RawDataStreamServer() noexcept {
    log("Raw Data Stream Dtor Accepted FD is ", mAcceptedFD, " Listening FD is ", mFD);
    // closeIfOpen tests the descriptor again; the test here is for the log line, which appears
    // only when there is something to close.
    if (mAcceptedFD >= 0) {
        log("Raw Data Stream Dtor Closing Accepted FD ", mAcceptedFD);
        closeIfOpen(mAcceptedFD);
    }
    if (mFD >= 0) {
        log("Raw Data Stream Dtor Closing Listening FD ", mFD);
        closeIfOpen(mFD);
    }
}

// The null timeout lets accept block without a limit and also selects the untimed log texts.
ara::core::Result<void> RawDataStreamServer::WaitForConnection() noexcept { return waitForConnection(nullptr); }

ara::core::Result<void> RawDataStreamServer::WaitForConnection(std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream WaitForConnection Timeout value is ", timeout);
    return waitForConnection(&timeout);
}

ara::core::Result<void> RawDataStreamServer::waitForConnection(const std::chrono::milliseconds* timeout) noexcept {
    const bool timed = timeout != nullptr;
    // A second wait replaces the sockets of the first instead of losing them.
    closeIfOpen(mAcceptedFD);
    closeIfOpen(mFD);

    mFD = ::socket(AF_INET, SOCK_STREAM, 0);
    if (mFD < 0) {
        // errno is copied before logging, because the output calls behind log may overwrite it.
        // The other failure paths here do the same.
        const int err = errno;
        log("Raw Data Stream Socket creation failed with errno ", err);
        return ara::core::Result<void>(detail::codeOfErrno(err));
    }

    // Each wait that gets a socket uses up a port, even if it fails later or repeats on the same
    // object: the first such wait in a process gets kFirstStreamPort, the second kFirstStreamPort
    // + 1.
    mServerPort = detail::takeServerPort();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(mServerPort));
    // Binding to loopback means that only peers on the same machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When bind, listen or accept fails, mFD stays open on return; a later wait or the destructor
    // closes it.
    if (::bind(mFD, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        log(pick(timed, "Raw Data Stream WaitForConnection could not bind socket errno is ",
                 "Raw Data Stream could not bind socket errno is "),
            err);
        // codeOfErrno would give the same codes for this errno and the next one; the separate
        // branches add their own log lines.
        if (err == EADDRINUSE) {
            log("Raw Data Stream WaitForConnection Address already in use");
            return failWith(RawErrc::kAlreadyConnected);
        }
        if (err == EADDRNOTAVAIL) {
            log("Raw Data Stream WaitForConnection Address not available");
            return failWith(RawErrc::kAddressNotAvailable);
        }
        log("Raw Data Stream WaitForConnection bind failed with errno ", err);
        return ara::core::Result<void>(detail::codeOfErrno(err));
    }

    // Has to be set before accept: on Linux the receive timeout of a listening socket also limits
    // accept, which then fails with EAGAIN. If the option is refused, that is logged and the wait
    // goes on.
    if (timed && !detail::setTimeout(mFD, SO_RCVTIMEO, *timeout)) {
        log("Raw Data Stream WaitForConnection Setting Receive Timeout in Listening socket failed");
    }

    if (::listen(mFD, 3) != 0) {
        const int err = errno;
        log(pick(timed, "Raw Data Stream WaitForConnection error listening on socket ",
                 "Raw Data Stream error listening on socket "));
        return ara::core::Result<void>(detail::codeOfErrno(err));
    }
    log(pick(timed, "Raw Data Stream WaitForConnection listen success", "Raw Data Stream listen success"));

    // Blocks until a peer connects. The peer's address is not needed, hence the null pointers. mFD
    // stays open beside the new connection until shutdown, the next wait or destruction.
    mAcceptedFD = ::accept(mFD, nullptr, nullptr);
    if (mAcceptedFD < 0) {
        const int err = errno;
        if (timed && (err == EAGAIN || err == EWOULDBLOCK)) {
            log("Raw Data Stream WaitForConnection accept timedout");
            return failWith(RawErrc::kTimeout);
        }
        log(pick(timed, "Raw Data Stream WaitForConnection accept failed with errno ",
                 "Raw Data Stream accept failed with errno "),
            err);
        return ara::core::Result<void>(detail::codeOfErrno(err));
    }
    log(pick(timed, "Raw Data Stream WaitForConnection accept success mAcceptedFD is ",
             "Raw Data Stream accept success mAcceptedFD is "),
        mAcceptedFD);
    log(pick(timed, "Raw Data Stream WaitForConnection accept success mFD is ",
             "Raw Data Stream accept success mFD is "),
        mFD);
    return {};
}

// Relies on close to detect a missing connection: with mAcceptedFD at -1 it fails with EBADF,
// reported as kNotConnected. The listening socket is closed in that case too, so a call after a
// failed wait still releases it.
ara::core::Result<void> RawDataStreamServer::Shutdown() noexcept {
    log("Raw Data Stream Shutdown ");
    const int rc = ::close(mAcceptedFD);
    // Saved before closeIfOpen, whose own close could change errno. The value has meaning only
    // when rc is not 0.
    const int err = errno;
    mAcceptedFD = -1;
    closeIfOpen(mFD);
    if (rc == 0) return {};
    if (err == EBADF) {
        log("Raw Data Stream Shutdown failed as stream not connected");
        return failWith(RawErrc::kNotConnected);
    }
    if (err == EINTR) {
        log("Raw Data Stream Shutdown interrupted by signal");
        return failWith(RawErrc::kInterrupted);
    }
    log("Raw Data Stream Shutdown errno is ", err);
    return {};
}

// Counts the timeout in attempts rather than by a clock, with a sleep of 1 ms before each attempt
// but the first. With 5 ms there are at most five attempts and four sleeps, and kTimeout follows
// if none of them returned.
ara::core::Result<void> RawDataStreamServer::Shutdown(std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream Shutdown Timeout value is ", timeout);
    if (timeout.count() < 0) return {};
    for (long long attempt = 0; attempt < timeout.count(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bool listeningClosed = true;
        if (mFD >= 0) {
            if (::close(mFD) == 0) {
                mFD = -1;
            } else {
                listeningClosed = false;
            }
        }
        // Checked after the listening socket has been dealt with, so that one is released even
        // when no peer ever connected.
        if (mAcceptedFD < 0) {
            log("Raw Data Stream Shutdown failed as stream not connected");
            return failWith(RawErrc::kNotConnected);
        }
        if (::close(mAcceptedFD) == 0) {
            mAcceptedFD = -1;
            if (listeningClosed) {
                log("Raw Data Stream Shutdown success");
                return {};
            }
            continue;
        }
        const int err = errno;
        if (err == EBADF) {
            mAcceptedFD = -1;
            log("Raw Data Stream Shutdown failed as stream not connected");
            return failWith(RawErrc::kNotConnected);
        }
        if (err == EINTR) {
            // Linux has already released the descriptor when close reports EINTR. Closing the
            // number again could hit a file another thread has just opened, so it is dropped
            // instead of retried.
            mAcceptedFD = -1;
            log("Raw Data Stream Shutdown interrupted by signal");
            return failWith(RawErrc::kInterrupted);
        }
        log("Raw Data Stream Shutdown errno is ", err);
    }
    log("Raw Data Stream Shutdown timedout");
    return failWith(RawErrc::kTimeout);
}

// One read, which may deliver fewer bytes than asked for. A count of 0 for a nonzero length means
// the peer has closed its side.
ara::core::Result<ReadDataResult> RawDataStreamServer::ReadData(std::size_t length) noexcept {
    return detail::readOnce(mAcceptedFD, length, nullptr, kServerRead);
}

ara::core::Result<ReadDataResult> RawDataStreamServer::ReadData(std::size_t length,
                                                                std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream ReadData Timeout value is ", timeout);
    return detail::readOnce(mAcceptedFD, length, &timeout, kServerRead);
}

// The by-value parameter keeps the block alive until writeAll returns, so the raw pointer passed
// on stays valid for the whole blocking call.
ara::core::Result<std::uint64_t> RawDataStreamServer::WriteData(WriteDataPtr data, std::size_t length) noexcept {
    return detail::writeAll(mAcceptedFD, data.get(), length, nullptr, kServerWrite);
}

ara::core::Result<std::uint64_t> RawDataStreamServer::WriteData(WriteDataPtr data, std::size_t length,
                                                                std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream WriteData Timeout value is ", timeout);
    return detail::writeAll(mAcceptedFD, data.get(), length, &timeout, kServerTimedWrite);
}

}  // namespace ara::com::raw
