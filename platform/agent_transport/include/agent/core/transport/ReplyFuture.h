#pragma once
// The handle of a reply that is on its way.
//
//   ReplyFuture reply = transport.sendWithReply(address, std::move(request));
//   Message answer = reply.get();   // blocks; throws on failure or time-out
//
// get() waits at most the time-out the transport gave the handle, so a dead
// far end never hangs a caller. Failures, all TransportException:
// - the far end answered with an error (its text, for example
//   "Message cancelled" or the text of a handler's exception);
// - the time-out passed: "Reply timed out after <n> ms";
// - the transport went away before the reply came: "Transport closed".
// get() may be called once; a default handle is not valid() and get() on it
// throws std::future_error.

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "agent/core/transport/Message.h"

namespace agent::core::transport {

class TransportException : public std::runtime_error {
public:
    explicit TransportException(const std::string& what) : std::runtime_error(what) {}
};

class ReplyFuture {
public:
    ReplyFuture() = default;
    ReplyFuture(std::future<Message> future, std::chrono::milliseconds timeout)
        : future_(std::move(future)), deadline_(std::chrono::steady_clock::now() + timeout), timeout_(timeout) {}

    bool valid() const { return future_.valid(); }

    Message get() {
        if (!future_.valid()) throw std::future_error(std::future_errc::no_state);
        if (future_.wait_until(deadline_) != std::future_status::ready)
            throw TransportException("Reply timed out after " + std::to_string(timeout_.count()) + " ms");
        return future_.get();
    }

    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
        return future_.wait_for(d);
    }

private:
    std::future<Message> future_;
    std::chrono::steady_clock::time_point deadline_{};
    std::chrono::milliseconds timeout_{0};
};

}  // namespace agent::core::transport
