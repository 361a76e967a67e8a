/*
 * Carries requests to handlers within one process by posting each of them to a thread pool. Both
 * send calls take a view of the message, and the posted task looks up and runs the handler through
 * the shared handler table. The tasks hold the state by shared pointer, so one still queued when
 * the transport goes finds the closed flag rather than freed memory. The pool itself is held by
 * reference and must outlive the transport and its queued tasks.
 */
#include "agent/core/transport/LocalTransport.h"

#include <atomic>

#include "HandlerTable.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::core::transport {

struct LocalTransport::State {
    State(foundation::concurrent::threadpool::ThreadPool& p, const boost::uuids::uuid& n, std::uint32_t e)
        : pool(p), node(n), endpoint(e) {}
    foundation::concurrent::threadpool::ThreadPool& pool;
    boost::uuids::uuid node;
    std::uint32_t endpoint;
    detail::HandlerTable handlers;
    std::atomic<long long> timeoutMs{30000};
    std::atomic<bool> closed{false};
};

LocalTransport::LocalTransport(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node,
                               std::uint32_t endpoint)
    : state_(std::make_shared<State>(pool, node, endpoint)) {}

// Sets the flag and waits for nothing. A queued request that starts later ends with "Transport
// closed", a queued one-way message is dropped, and a handler already running goes on.
LocalTransport::~LocalTransport() { state_->closed = true; }

boost::uuids::uuid LocalTransport::getNodeID() const { return state_->node; }
std::uint32_t LocalTransport::getEndpointID() const { return state_->endpoint; }

void LocalTransport::registerHandler(const Address& at, RequestHandler handler) {
    state_->handlers.add(at, std::move(handler));
}
void LocalTransport::unregisterHandler(const Address& at) { state_->handlers.remove(at); }
void LocalTransport::rejectRequestsFor(const boost::uuids::uuid& instance) { state_->handlers.reject(instance); }

ReplyFuture LocalTransport::sendWithReply(const Address& to, Message message) {
    auto promise = std::make_shared<std::promise<ReplyOutcome>>();
    // The time-out is read here, at the send, so a later setReplyTimeout leaves this reply's wait
    // as it is.
    ReplyFuture reply(promise->get_future(), std::chrono::milliseconds(state_->timeoutMs.load()));
    auto view = message.makeView();
    state_->pool.post([state = state_, to, view, promise] {
        // the far end's failure reaches the caller as its text, as it would over the wire
        ReplyOutcome outcome;
        try {
            if (state->closed) throw TransportException("Transport closed");
            outcome.message = state->handlers.invoke(to, view);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "unknown exception";
        }
        // Reached on success and failure alike, since both catch blocks only fill in the outcome;
        // otherwise the caller would wait for its whole time-out.
        promise->set_value(std::move(outcome));
    });
    return reply;
}

void LocalTransport::sendWithNoReply(const Address& to, Message message) {
    auto view = message.makeView();
    state_->pool.post([state = state_, to, view] {
        if (state->closed) return;
        try {
            (void)state->handlers.invoke(to, view);
        } catch (...) {
            // one-way: nobody waits for the outcome
        }
    });
}

void LocalTransport::setReplyTimeout(std::chrono::milliseconds timeout) { state_->timeoutMs = timeout.count(); }

}  // namespace agent::core::transport
