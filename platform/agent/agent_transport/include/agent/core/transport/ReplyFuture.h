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
// throws std::future_error. A handle made from a plain std::future<Message>
// passes its exception on unchanged.
//
// A transport whose waiting thread reads its own replies off the socket
// gives the handle a Reader: every wait runs it first, up to the wait's end.

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>

#include "agent/core/transport/Message.h"

namespace agent::core::transport {

class TransportException : public std::runtime_error {
public:
    explicit TransportException(const std::string& what) : std::runtime_error(what) {}
};

// What a transport hands to a ReplyFuture: the answer, or the text of the
// failure. The exception is made on the waiting thread, so no exception
// object is shared between threads.
struct ReplyOutcome {
    Message message;
    std::optional<std::string> error;
};

class ReplyFuture {
public:
    // Returns once outcome is ready or the time point passed (at once when
    // the transport is gone); the handle then reads outcome as without it.
    using Reader = std::function<void(const std::future<ReplyOutcome>& outcome, std::chrono::steady_clock::time_point)>;

    ReplyFuture() = default;
    ReplyFuture(std::future<ReplyOutcome> outcome, std::chrono::milliseconds timeout)
        : outcome_(std::move(outcome)), deadline_(std::chrono::steady_clock::now() + timeout), timeout_(timeout) {}
    ReplyFuture(std::future<Message> message, std::chrono::milliseconds timeout)
        : message_(std::move(message)), deadline_(std::chrono::steady_clock::now() + timeout), timeout_(timeout) {}
    ReplyFuture(std::future<ReplyOutcome> outcome, std::chrono::milliseconds timeout, Reader reader)
        : ReplyFuture(std::move(outcome), timeout) {
        reader_ = std::move(reader);
    }

    bool valid() const { return outcome_.valid() || message_.valid(); }

    Message get() {
        if (!valid()) throw std::future_error(std::future_errc::no_state);
        if (wait_until(deadline_) != std::future_status::ready)
            throw TransportException("Reply timed out after " + std::to_string(timeout_.count()) + " ms");
        if (message_.valid()) return message_.get();
        ReplyOutcome outcome = outcome_.get();
        if (outcome.error) throw TransportException(*outcome.error);
        return std::move(outcome.message);
    }

    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& d) const {
        // a wait of years is a wait without end; the sum must not overflow
        auto limit = std::chrono::hours(24 * 365);
        auto now = std::chrono::steady_clock::now();
        return wait_until(d > limit ? now + limit : now + std::chrono::ceil<std::chrono::steady_clock::duration>(d));
    }

private:
    std::future_status wait_until(std::chrono::steady_clock::time_point t) const {
        if (reader_ && outcome_.valid()) reader_(outcome_, t);
        return outcome_.valid() ? outcome_.wait_until(t) : message_.wait_until(t);
    }

    std::future<ReplyOutcome> outcome_;
    std::future<Message> message_;
    Reader reader_;
    std::chrono::steady_clock::time_point deadline_{};
    std::chrono::milliseconds timeout_{0};
};

}  // namespace agent::core::transport
