/*
 * Runs one delivery thread per manager, which takes published events from a queue and calls the
 * handlers whose kind matches. Manager, thread and connections meet in one State guarded by a
 * single mutex: the manager and the thread own it, a connection holds only a weak reference.
 * publish queues the event together with a promise and wakes the thread, which collects the
 * matching callbacks, calls them with the mutex released and then fulfils the promise. Destruction
 * sets a stop flag, which the thread checks before it takes another event.
 */
#include "foundation/msg_svc/eventmgr/EventMgr.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/log/DiagnosticLogger.h"

namespace foundation::msg_svc::eventmgr {

namespace {
foundation::log::diagnostic_logger channel("foundation::msg_svc::eventmgr");

struct Subscription {
    std::string kind;
    // Shared so that a delivery in progress keeps the callback alive after its subscription is
    // erased, even when a handler disconnects itself while it runs.
    std::shared_ptr<const CallbackWrapper> callback;
};

struct Pending {
    std::shared_ptr<const foundation::eventmgr::BaseEvent> event;
    // An event still queued when the State is destroyed takes this promise with it unfulfilled,
    // and get on its future then throws std::future_error (broken_promise).
    std::promise<void> done;
};
}  // namespace

namespace detail {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::uint64_t, Subscription> subscriptions;  // ordered by subscription
    // Ids only grow, so the map's key order is the subscription order and a stale Connection
    // cannot hit a newer entry.
    std::uint64_t nextId = 1;
    std::deque<Pending> queue;
    bool stopping = false;

    // Copies the callbacks out under the lock so that the caller can run them without it. isKindOf
    // runs with the mutex held.
    std::vector<std::shared_ptr<const CallbackWrapper>> matching(const foundation::eventmgr::BaseEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<const CallbackWrapper>> out;
        for (const auto& entry : subscriptions)
            if (event.isKindOf(entry.second.kind)) out.push_back(entry.second.callback);
        return out;
    }

    // Comparing addresses is enough, because subscribe allocates a new CallbackWrapper for each
    // subscription.
    bool stillSubscribed(const std::shared_ptr<const CallbackWrapper>& callback) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& entry : subscriptions)
            if (entry.second.callback == callback) return true;
        return false;
    }
};

}  // namespace detail

namespace {

void deliver(detail::State& state, const foundation::eventmgr::BaseEvent& event) {
    // The list is fixed here, so a handler subscribed during this delivery first hears the next
    // event.
    for (const auto& callback : state.matching(event)) {
        // A handler disconnected by an earlier one of this event is skipped.
        if (!state.stillSubscribed(callback)) continue;
        try {
            callback->handler(event);
        } catch (...) {
            FOUNDATION_DIAG_LOG(channel, 0x10,
                                "Exception caught in handler of "
                                    << callback->origin << " for " << event.kind() << ": "
                                    << foundation::log::detail::current_exception_chain_as_string());
        }
    }
}

void run(const std::shared_ptr<detail::State>& state) {
    pthread_setname_np(pthread_self(), "EventMgr");
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
        if (state->stopping) return;
        Pending pending = std::move(state->queue.front());
        state->queue.pop_front();
        // Handlers may publish, subscribe or disconnect, and these lock the same mutex. A handler
        // must not wait for an event it publishes itself, since this very thread would have to
        // deliver it.
        lock.unlock();
        deliver(*state, *pending.event);
        pending.done.set_value();
        lock.lock();
    }
}

}  // namespace

void Connection::disconnect() const {
    auto state = state_.lock();
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    // Erasing an id that is already gone does nothing, so repeated calls are harmless. A call from
    // another thread does not wait for a handler that is already running.
    state->subscriptions.erase(id_);
}

bool Connection::connected() const {
    auto state = state_.lock();
    if (!state) return false;
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->subscriptions.count(id_) != 0;
}

// state_ is declared before thread_ and so exists when the thread starts; std::thread stores its
// own copy of the pointer.
EventMgr::EventMgr() : state_(std::make_shared<detail::State>()), thread_(run, state_) {}

EventMgr::~EventMgr() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex so that the thread cannot miss it between testing its condition and
        // going to sleep.
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // The last reference can go inside a handler; the thread keeps the state.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

CallbackWrapper EventMgr::makeCallbackWrapper(EventHandler handler, std::string origin) const {
    if (!handler) throw std::invalid_argument("makeCallbackWrapper: empty handler");
    return CallbackWrapper{std::move(handler), std::move(origin)};
}

Connection EventMgr::subscribe(const std::string& kind, CallbackWrapper callback) {
    if (!callback.handler) throw std::invalid_argument("subscribe: empty handler");
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::uint64_t id = state_->nextId++;
    state_->subscriptions.emplace(id, Subscription{kind, std::make_shared<const CallbackWrapper>(std::move(callback))});
    return Connection(state_, id);
}

std::future<void> EventMgr::publish(std::shared_ptr<const foundation::eventmgr::BaseEvent> event) {
    if (!event) throw std::invalid_argument("publish: empty event");
    Pending pending{std::move(event), {}};
    // Taken before the move into the queue, because the delivery thread may finish the event as
    // soon as the mutex is released.
    std::future<void> done = pending.done.get_future();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->queue.push_back(std::move(pending));
    }
    state_->changed.notify_all();
    return done;
}

::cppmicroservices::ServiceRegistration<EventMgr> registerUserEventMgr(::cppmicroservices::BundleContext context,
                                                                       std::shared_ptr<EventMgr> manager) {
    return context.RegisterService<EventMgr>(std::move(manager), {{"user-eventmgr", true}});
}

}  // namespace foundation::msg_svc::eventmgr
