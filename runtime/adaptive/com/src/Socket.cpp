/*
 * Does the system-call work behind the raw streams: port numbers, socket timeouts, single reads,
 * complete writes and the mapping of errno to raw error codes. A timed call first sets the timeout
 * on the socket and then makes the ordinary blocking call, so an expired limit shows up as EAGAIN.
 * Failures are logged and returned as error codes rather than thrown. The port counters are the
 * state shared by all streams of a process.
 */
#include "Socket.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "RawLog.h"

namespace ara::com::raw::detail {

void writeLine(const std::string& line) noexcept {
    // One locked stdio call per line keeps lines of concurrent streams whole.
    flockfile(stdout);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

namespace {

std::atomic<std::uint32_t>& serverCounter() noexcept {
    static std::atomic<std::uint32_t> next{kFirstStreamPort};
    return next;
}

// Separate from the server counter but starting at the same port, so the first client port taken
// equals the first server port taken, even when both ends run in different processes.
std::atomic<std::uint32_t>& clientCounter() noexcept {
    static std::atomic<std::uint32_t> next{kFirstStreamPort};
    return next;
}

ara::core::ErrorCode code(RawErrc c) noexcept { return MakeErrorCode(c); }

}  // namespace

// fetch_add returns the value before the increment, so the first caller gets kFirstStreamPort
// itself and concurrent callers get different numbers.
std::uint32_t takeServerPort() noexcept { return serverCounter().fetch_add(1); }
std::uint32_t takeClientPort() noexcept { return clientCounter().fetch_add(1); }

bool setTimeout(int fd, int option, std::chrono::milliseconds timeout) noexcept {
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. The
    // kernel reads a timeval of zero as no time limit. The option stays on the socket after the
    // call that set it.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

ara::core::ErrorCode codeOfErrno(int err) noexcept {
    switch (err) {
    case EBADF: return code(RawErrc::kNotConnected);
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
    case EINPROGRESS: return code(RawErrc::kTimeout);
    case ECONNREFUSED: return code(RawErrc::kConnectionRefused);
    case EADDRNOTAVAIL: return code(RawErrc::kAddressNotAvailable);
    case EISCONN:
    case EADDRINUSE: return code(RawErrc::kAlreadyConnected);
    case EPIPE: return code(RawErrc::kConnectionShutdown);
    case ENETUNREACH: return code(RawErrc::kPeerUnreachable);
    case ECONNABORTED: return code(RawErrc::kConnectionAborted);
    case EINTR: return code(RawErrc::kInterrupted);
    default: return code(RawErrc::kUnknown);
    }
}

ara::core::Result<ReadDataResult> readOnce(int fd, std::size_t length, const std::chrono::milliseconds* timeout,
                                           const ReadTexts& texts) noexcept {
    using R = ara::core::Result<ReadDataResult>;
    ReadDataResult result;
    // One byte is allocated for length 0, so a successful result still carries a buffer. The
    // nothrow form turns lack of memory into an error code, since an exception would end the
    // process in this noexcept function.
    result.data.reset(new (std::nothrow) std::uint8_t[length == 0 ? 1 : length]);
    if (!result.data) return R(code(RawErrc::kUnknown));
    if (timeout && !setTimeout(fd, SO_RCVTIMEO, *timeout)) log("Raw Data Stream Setting Read Timeout failed");

    // Called once and not repeated: with length 4096 and 100 bytes waiting it returns 100. End of
    // stream gives 0, which is also a success.
    const ssize_t got = ::read(fd, result.data.get(), length);
    if (got >= 0) {
        log(texts.bytesRead, static_cast<long long>(got));
        result.numberOfBytes = static_cast<std::uint64_t>(got);
        return R(std::move(result));
    }
    const int err = errno;
    result.data.reset();
    log("Raw Data Stream ReadData errno is ", err);
    if (timeout && (err == EAGAIN || err == EWOULDBLOCK)) {
        log("Raw Data Stream ReadData no data received within timeout");
        return R(code(RawErrc::kTimeout));
    }
    if (err == EINTR) {
        log("Raw Data Stream ReadData Interrupted by signal");
        return R(code(RawErrc::kInterrupted));
    }
    if (err == EBADF) {
        log("Raw Data Stream ReadData Stream not connected");
        return R(code(RawErrc::kNotConnected));
    }
    log("Raw Data Stream ReadData errno is ", err);
    return R(code(RawErrc::kTimeout));
}

namespace {

// Takes errno as a value because its own logging may change the global one. An EAGAIN from an
// untimed write skips the first branch and still becomes kTimeout through codeOfErrno.
ara::core::Result<std::uint64_t> writeFailure(int err, bool timed, const WriteTexts& texts) noexcept {
    using R = ara::core::Result<std::uint64_t>;
    if (texts.sendFailedWithErrno) {
        log(texts.sendFailed, err);
    } else {
        log(texts.sendFailed);
    }
    if (timed && (err == EAGAIN || err == EWOULDBLOCK)) {
        log("Raw Data Stream WriteData no data sent within timeout");
        return R(code(RawErrc::kTimeout));
    }
    if (err == EINTR) {
        log("Raw Data Stream WriteData Interrupted by signal");
        return R(code(RawErrc::kInterrupted));
    }
    if (err == EBADF) {
        log("Raw Data Stream WriteData Stream not connected");
        return R(code(RawErrc::kNotConnected));
    }
    if (err == EPIPE) {
        log("Raw Data Stream WriteData Connection shut down during writing");
        return R(code(RawErrc::kConnectionShutdown));
    }
    log(texts.otherErrno, err);
    return R(codeOfErrno(err));
}

}  // namespace

// Sends the whole block or reports an error. The timeout limits each send and not the total, and
// an error does not tell how many bytes had already gone out.
ara::core::Result<std::uint64_t> writeAll(int fd, const std::uint8_t* data, std::size_t length,
                                          const std::chrono::milliseconds* timeout, const WriteTexts& texts) noexcept {
    if (timeout && !setTimeout(fd, SO_SNDTIMEO, *timeout)) log("Raw Data Stream Setting Write Timeout failed");
    // A send may take only part of the block (a send time-out with some
    // progress, a signal); the rest follows until all is out or one fails.
    std::size_t sent = 0;
    // The body runs at least once, so a write of length 0 on a closed descriptor still reports
    // kNotConnected.
    do {
        // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would end
        // the process. If 1000 of 4096 bytes went out, the next round sends 3096 from offset 1000.
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) return writeFailure(errno, timeout != nullptr, texts);
        sent += static_cast<std::size_t>(n);
    } while (sent < length);
    return ara::core::Result<std::uint64_t>(static_cast<std::uint64_t>(sent));
}

}  // namespace ara::com::raw::detail
