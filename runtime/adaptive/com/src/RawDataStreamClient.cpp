/*
 * Runs the connecting end of a loopback TCP stream over one blocking socket, which the constructor
 * creates and a connect call later joins to the peer. Reads and writes then pass the descriptor to
 * helpers in detail, which are given a null pointer for an untimed call. The descriptor mFD is the
 * state that ties the calls together: it is -1 once closed, and the system calls then reject it
 * with EBADF, which callers see as not connected. Construction, connecting, transfers and shutdown
 * must come in that order, because a closed socket is not created again.
 */
#include <ara/com/raw/raw_data_stream_client.h>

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

constexpr detail::ReadTexts kClientRead{"Raw Data Stream numberOfBytes read is "};
// The untimed and timed writes differ in their failure text, so a log shows which form failed.
constexpr detail::WriteTexts kClientWrite{"Raw Data Stream sending data failed", false,
                                          "Raw Data Stream WriteData errno is "};
constexpr detail::WriteTexts kClientTimedWrite{"Raw Data Stream WriteData sending data failed", false,
                                               "Raw Data Stream WriteData errno is "};

ara::core::Result<void> failWith(RawErrc c) noexcept { return ara::core::Result<void>(MakeErrorCode(c)); }

}  // namespace

// The text is copied with an explicit length, so it does not depend on a terminating zero.
RawDataStreamClient::RawDataStreamClient(const ara::core::InstanceSpecifier& instance) noexcept
    : instance_(instance.ToString().data(), static_cast<std::size_t>(instance.ToString().size())) {
    mFD = ::socket(AF_INET, SOCK_STREAM, 0);
    // Saved at once, because taking the port and logging may change errno before it is reported.
    const int err = errno;
    // The port is taken even when the socket failed, so later clients keep their place in step
    // with the server's waits.
    mClientPort = detail::takeClientPort();
    log("Raw Data Stream Ctor FD is ", mFD);
    log("Raw Data Stream Ctor mClientPort is ", mClientPort);
    if (mFD < 0) log("Raw Data Stream Socket creation failed with errno ", err);
}

// The check skips a socket that Shutdown has already closed. One left open by a timed Shutdown of
// zero or less is closed here.
RawDataStreamClient::~RawDataStreamClient() noexcept {
    log("Raw Data Stream Dtor FD is ", mFD);
    if (mFD >= 0) {
        log("Raw Data Stream Dtor Closing FD ", mFD);
        ::close(mFD);
        mFD = -1;
    }
}

ara::core::Result<void> RawDataStreamClient::Connect() noexcept { return connect(nullptr); }

// The value is set as the socket's send time-out, so it also bounds later untimed writes until
// another timed call replaces it.
ara::core::Result<void> RawDataStreamClient::Connect(std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream Connect Timeout value is ", timeout);
    return connect(&timeout);
}

// Serves both public forms; a null timeout means untimed. If the time-out cannot be set, that is
// only logged and the attempt goes on without the new limit.
ara::core::Result<void> RawDataStreamClient::connect(const std::chrono::milliseconds* timeout) noexcept {
    const bool timed = timeout != nullptr;
    // The send time-out also bounds the connection attempt.
    if (timed && !detail::setTimeout(mFD, SO_SNDTIMEO, *timeout)) log("Raw Data Stream Setting Send Timeout failed");

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port goes out in network byte order: 51234 is 0xC822, sent as the bytes C8 and 22.
    addr.sin_port = htons(static_cast<std::uint16_t>(mClientPort));
    if (::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr) != 1) {
        log("Raw Data Stream Invalid address/ Address not supported \n");
    }
    if (!timed) log("Raw Data Stream Connect port is ", mClientPort);

    if (::connect(mFD, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        if (timed) log("Raw Data Stream Connect success");
        return {};
    }
    // Kept before logging, which could overwrite errno and send the switch to the wrong case.
    const int err = errno;
    if (!timed) log("Raw Data Stream Connect failed with errno ", err);
    switch (err) {
    case EINTR:
        log("Raw Data Stream Connect failed due to interrupt by signal");
        return failWith(RawErrc::kInterrupted);
    case EADDRNOTAVAIL:
        log("Raw Data Stream Connect failed as address not available ");
        return failWith(RawErrc::kAddressNotAvailable);
    case ENETUNREACH:
        log("Raw Data Stream Connect failed as peer is unreachable");
        return failWith(RawErrc::kPeerUnreachable);
    case EISCONN:
        log("Raw Data Stream Connect failed as connection already exists");
        return failWith(RawErrc::kAlreadyConnected);
    case ECONNREFUSED:
        log("Raw Data Stream Connect failed with connection refused ");
        return failWith(RawErrc::kConnectionRefused);
    case ETIMEDOUT:
    // Linux reports an expired send time-out on a blocking connect as EINPROGRESS, not ETIMEDOUT,
    // so both count as a time-out. The untimed form leaves the switch and has its code chosen by
    // codeOfErrno.
    case EINPROGRESS:
        if (timed) {
            log("Raw Data Stream Connect failed as connection timed out");
            return failWith(RawErrc::kTimeout);
        }
        break;
    default: break;
    }
    // A client that was shut down, or never got a socket, also ends here, since connecting on -1
    // gives EBADF.
    log("Raw Data Stream Connect errno is ", err);
    return ara::core::Result<void>(detail::codeOfErrno(err));
}

ara::core::Result<void> RawDataStreamClient::Shutdown() noexcept {
    log("Raw Data Stream Shutdown FD ", mFD);
    // No check for -1 is needed: closing it fails with EBADF, which is how a second Shutdown
    // reports not connected.
    const int rc = ::close(mFD);
    const int err = errno;
    // Cleared whatever close returned. Linux frees the descriptor even on EINTR, and a second
    // close could hit a number that another thread has since been given.
    mFD = -1;
    if (rc == 0) {
        log("Raw Data Stream Shutdown success");
        return {};
    }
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

ara::core::Result<void> RawDataStreamClient::Shutdown(std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream Shutdown Timeout value is ", timeout);
    log("Raw Data Stream Shutdown FD ", mFD);
    // The time-out counts attempts, not elapsed time. A value of 3 allows three closes with a
    // sleep before the second and third; a first close that succeeds returns without sleeping.
    for (long long attempt = 0; attempt < timeout.count(); ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (mFD < 0) {
            log("Raw Data Stream Shutdown failed as stream not connected");
            return failWith(RawErrc::kNotConnected);
        }
        const int rc = ::close(mFD);
        const int err = errno;
        if (rc != 0 && err == EBADF) {
            mFD = -1;
            log("Raw Data Stream Shutdown failed as stream not connected");
            return failWith(RawErrc::kNotConnected);
        }
        if (rc != 0 && err == EINTR) {
            mFD = -1;
            log("Raw Data Stream Shutdown interrupted by signal");
            return failWith(RawErrc::kInterrupted);
        }
        if (rc != 0) log("Raw Data Stream Shutdown errno is ", err);
        log("closeRet is ", rc);
        if (rc == 0) {
            log("Raw Data Stream Shutdown success");
            mFD = -1;
            return {};
        }
    }
    if (timeout.count() < 0) return {};
    // With no attempt made (a time-out of 0) the socket stays with the object,
    // which closes it at the latest when destroyed.
    if (timeout.count() > 0) mFD = -1;
    log("Raw Data Stream Shutdown timedout");
    return failWith(RawErrc::kTimeout);
}

ara::core::Result<ReadDataResult> RawDataStreamClient::ReadData(std::size_t length) noexcept {
    return detail::readOnce(mFD, length, nullptr, kClientRead);
}

ara::core::Result<ReadDataResult> RawDataStreamClient::ReadData(std::size_t length,
                                                                std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream ReadData Timeout value is ", timeout);
    return detail::readOnce(mFD, length, &timeout, kClientRead);
}

// The block belongs to the parameter, so it stays alive throughout the sends and is freed on
// return, even on failure. A caller that wants to retry needs its own copy.
ara::core::Result<std::uint64_t> RawDataStreamClient::WriteData(WriteDataPtr data, std::size_t length) noexcept {
    return detail::writeAll(mFD, data.get(), length, nullptr, kClientWrite);
}

ara::core::Result<std::uint64_t> RawDataStreamClient::WriteData(WriteDataPtr data, std::size_t length,
                                                                std::chrono::milliseconds timeout) noexcept {
    logTimeout("Raw Data Stream WriteData Timeout value is ", timeout);
    return detail::writeAll(mFD, data.get(), length, &timeout, kClientTimedWrite);
}

}  // namespace ara::com::raw
