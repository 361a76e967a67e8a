/*
 * Answers client polls through a thread that runs posted commands and a thread that runs
 * deadlines. A poll (ASYNC_REQUEST) gets a message from its queue at once, or is parked as a poll
 * timer until WORK_ADDED finds a message or the time runs out. An answered poll gets a delivery
 * timer that leads to resends; an expired poll or a final resend gets a request-wait timer that
 * can end in a forced deregistration. The timer maps hold ids into one shared TimeoutQueue, and
 * their mutexes are taken before queueMutex_ and the TimeoutQueue's own mutex, not after.
 * executing_ lets one thread at a time run commands.
 */
#include "ExchangeOutgoingMessagePump.h"

#include <algorithm>
#include <future>

#include "ExchangeLog.h"
#include "ExchangeWire.h"

namespace agent::nanomsgexchange {
namespace {

// Storage grown by a burst is given back after more insertions than this.
constexpr std::uint32_t compactAfter = 5000;

// Wraps one unit of work in both thread loops and in runPending. An exception ends that unit only;
// leaving a thread's function it would terminate the process.
template <typename Body>
void guarded(Body&& body) {
    try {
        body();
    } catch (...) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::caught,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
    }
}

// The pump whose posts the current thread runs itself, if any.
thread_local const ExchangeOutgoingMessagePump* deferringPump = nullptr;

// Takes the envelope by value, so the caller's header keeps its own id. Replies need the id of the
// request they answer.
nanomsg::NanoMsgHeader withID(nanomsg::NanoMsgHeader envelope, std::uint32_t nanoMsgID) {
    envelope.setNanoMsgID(nanoMsgID);
    return envelope;
}

}  // namespace

const PumpClock& PumpClock::steady() {
    static const PumpClock clock;
    return clock;
}

// ---- TimeoutQueue

ExchangeOutgoingMessagePump::TimeoutQueue::~TimeoutQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no live timer the waiter in nextDue has no deadline to wake for, so an entry that is
    // due now makes its wait condition true.
    if (live_.empty()) {
        live_.emplace(0, Live{clock_.now(), TimeoutAction{{}, 0, 1}});
        marks_.assign(1, Mark{clock_.now(), 0});
    }
    changed_.notify_all();
}

// The returned id is the only handle for cancel. Callers that file it in a timer map hold that
// map's mutex around this call, so the expiry handler cannot look for the id before it is stored.
std::uint64_t ExchangeOutgoingMessagePump::TimeoutQueue::schedule(TimeoutAction action, TimePoint deadline) {
    std::uint64_t id;
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids grow and are not reused, so a stale mark in the heap cannot be mistaken for a later
        // timer.
        id = ++nextID_;
        // A stale top is woken for anyway, so it counts as the first due here.
        first = marks_.empty() || deadline < marks_.front().deadline;
        live_.emplace(id, Live{deadline, std::move(action)});
        marks_.push_back(Mark{deadline, id});
        // The heap is ordered by later, which keeps the earliest deadline at the front.
        std::push_heap(marks_.begin(), marks_.end(), later);
        compactLocked();
    }
    // A deadline behind the first one is found when the waiter wakes for that one.
    if (first) changed_.notify_all();
    return id;
}

// Drops marks from the top until the front belongs to a live timer. Stale marks deeper in the heap
// stay, as only the front decides when to wake. The caller holds mutex_.
void ExchangeOutgoingMessagePump::TimeoutQueue::pruneLocked() const {
    while (!marks_.empty() && live_.count(marks_.front().id) == 0) {
        std::pop_heap(marks_.begin(), marks_.end(), later);
        marks_.pop_back();
    }
}

void ExchangeOutgoingMessagePump::TimeoutQueue::compactLocked() {
    // Stale marks of cancelled timers are rebuilt away once they outnumber
    // the live ones, which also gives back storage grown by a burst.
    if (marks_.size() <= 2 * live_.size() + compactAfter) return;
    // With 10 live timers, 5020 marks are still tolerated (2 * 10 + 5000) and the 5021st triggers
    // the rebuild. The new vector is reserved for the live timers only, and the swap releases the
    // old storage.
    std::vector<Mark> kept;
    kept.reserve(live_.size());
    for (const auto& [id, entry] : live_) kept.push_back(Mark{entry.deadline, id});
    std::make_heap(kept.begin(), kept.end(), later);
    marks_.swap(kept);
}

// Waits for at most one deadline and returns nothing when no timer is due afterwards, so the
// caller can check its stop flag and call again. A returned action has left the queue and can no
// longer be cancelled.
std::optional<ExchangeOutgoingMessagePump::TimeoutAction> ExchangeOutgoingMessagePump::TimeoutQueue::nextDue() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Coming back for the next action means that the previous one has been handled; settled()
    // relies on this.
    taken_ = false;
    changed_.wait(lock, [&] {
        pruneLocked();
        return !marks_.empty();
    });
    const auto deadline = marks_.front().deadline;
    // The sleep is capped by the clock's wakeInterval, so now() is read again at least that often
    // however far ahead the deadline lies.
    const auto left = std::min<std::chrono::nanoseconds>(deadline - clock_.now(), clock_.wakeInterval());
    // Waits without a condition on purpose: an earlier timer, a cancellation or a spurious wake
    // all lead to the checks below, which decide afresh.
    if (left > std::chrono::nanoseconds::zero()) changed_.wait_for(lock, left);
    pruneLocked();
    if (marks_.empty() || clock_.now() < marks_.front().deadline) return std::nullopt;
    const auto id = marks_.front().id;
    std::pop_heap(marks_.begin(), marks_.end(), later);
    marks_.pop_back();
    // The lookup cannot fail: pruneLocked has just made sure that the front mark is live, and the
    // mutex has been held since.
    auto entry = live_.find(id);
    auto action = std::move(entry->second.action);
    live_.erase(entry);
    taken_ = true;
    return action;
}

// Whoever removes the timer first owns its action. An empty result means that nextDue has handed
// it out already or that it was cancelled before, so a poll is not answered from both sides. The
// deadline is returned too, so that a caller can schedule the action again without extending it.
std::optional<
    std::pair<ExchangeOutgoingMessagePump::TimeoutAction, ExchangeOutgoingMessagePump::TimeoutQueue::TimePoint>>
ExchangeOutgoingMessagePump::TimeoutQueue::cancel(std::uint64_t id) {
    std::optional<std::pair<TimeoutAction, TimePoint>> out;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = live_.find(id);
        if (it == live_.end()) return out;
        out.emplace(std::move(it->second.action), it->second.deadline);
        live_.erase(it);
        // Its mark stays until it comes to the top or the heap is rebuilt.
        last = live_.empty();
        // Without live timers the remaining marks are all stale; the swap frees their storage,
        // which clear() would keep.
        if (last) std::vector<Mark>().swap(marks_);
    }
    // A waiter for a deadline far ahead must not sleep on with nothing left to wait for.
    if (last) changed_.notify_all();
    return out;
}

std::size_t ExchangeOutgoingMessagePump::TimeoutQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size();
}

// True when no timer is due and the action handed out last has been finished, which shows only
// once the time-out thread enters nextDue again.
bool ExchangeOutgoingMessagePump::TimeoutQueue::settled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    pruneLocked();
    return !taken_ && (marks_.empty() || clock_.now() < marks_.front().deadline);
}

void ExchangeOutgoingMessagePump::TimeoutQueue::wakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

// ---- Pump: life cycle and commands

ExchangeOutgoingMessagePump::ExchangeOutgoingMessagePump(ExchangeMessageInputQueue& input,
                                                         ExchangeMessageDispatcher& dispatcher,
                                                         ExchangeRouting& routing, ExchangeTransportQueues& queues,
                                                         const std::chrono::milliseconds& timeout,
                                                         const PumpClock& clock)
    : input_(input),
      dispatcher_(dispatcher),
      routing_(routing),
      queues_(queues),
      timeout_(timeout),
      clock_(clock),
      timeouts_(clock) {
    // Returns only when the new thread is running. The promise lives in this frame, so the frame
    // has to wait for the future before it ends.
    auto startThread = [this](std::thread& thread, void (ExchangeOutgoingMessagePump::*run)()) {
        std::promise<void> started;
        auto future = started.get_future();
        thread = std::thread([this, run, &started] {
            started.set_value();
            (this->*run)();
        });
        future.get();
    };
    startThread(sendThread_, &ExchangeOutgoingMessagePump::runSend);
    try {
        startThread(timeoutThread_, &ExchangeOutgoingMessagePump::runTimeouts);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, and destroying a
        // joinable std::thread terminates the process, so the send thread is joined here.
        stop();
        throw;
    }
}

ExchangeOutgoingMessagePump::~ExchangeOutgoingMessagePump() { stop(); }

void ExchangeOutgoingMessagePump::stop() {
    // The first caller does the shutdown; later calls, such as the destructor's after an explicit
    // stop, return at once.
    if (stop_.exchange(true)) return;
    {
        // Taking the mutex after setting stop_ closes the gap between the waiter's check of its
        // condition and its sleep, so the notification is not lost. The SHUTDOWN item itself does
        // nothing when executed.
        std::lock_guard<std::mutex> lock(queueMutex_);
        if (normal_.empty()) normal_.push_back({SHUTDOWN, 0, 0});
        commandPosted_.notify_one();
    }
    if (sendThread_.joinable()) sendThread_.join();
    // An action that is due now wakes the time-out thread from a long wait. It looks like a poll
    // expiry (kind 1, count 0), but runTimeouts checks stop_ before it handles an action.
    timeouts_.schedule(TimeoutAction{{}, 0, 1}, clock_.now());
    if (timeoutThread_.joinable()) timeoutThread_.join();
}

// Client requests go to the priority queue and other commands to the normal one, which is served
// only while the priority queue is empty. Within a queue the order of posting is kept.
void ExchangeOutgoingMessagePump::post(CommandItem item) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (item.command == ASYNC_REQUEST) {
        priority_.push_back(item);
    } else if (item.command == SYNC_REQUEST) {
        // A SYNC_REQUEST is dropped while an ASYNC_REQUEST with the same request id still waits in
        // the queue, since running that one deals with the request.
        const bool pollQueued = std::any_of(priority_.begin(), priority_.end(), [&](const CommandItem& c) {
            return c.command == ASYNC_REQUEST && c.requestID == item.requestID;
        });
        if (!pollQueued) priority_.push_back(item);
    } else {
        normal_.push_back(item);
    }
    ++postCounter_;
    // A thread that defers this pump's sends runs the commands itself through runPending, so the
    // send thread is not woken for them.
    if (deferringPump != this) commandPosted_.notify_one();
}

void ExchangeOutgoingMessagePump::postInline(CommandItem item) {
    post(item);
    // A delivery goes out before the acknowledgement that the caller sends next.
    if (deferringPump == this) runPending();
}

// Scopes may nest: each one remembers the pump that was set before and puts it back. Leaving a
// scope runs nothing, and posts made in it woke no one, so runPending has to be called for them.
ExchangeOutgoingMessagePump::DeferredSends::DeferredSends(const ExchangeOutgoingMessagePump& pump)
    : previous_(deferringPump) {
    deferringPump = &pump;
}

ExchangeOutgoingMessagePump::DeferredSends::~DeferredSends() { deferringPump = previous_; }

// Runs commands on the calling thread until the queues are empty or the pump stops. It must not be
// called from within a command, because executing_ is already held there and is not recursive.
void ExchangeOutgoingMessagePump::runPending() {
    std::lock_guard<std::mutex> executing(executing_);
    CommandItem item;
    while (!stop_.load(std::memory_order_acquire) && takeCommand(item)) guarded([&] { executeTaken(item); });
}

std::uint32_t ExchangeOutgoingMessagePump::postCounter() const {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return postCounter_;
}

// The queued part matches any priority command with this pair, resends included. The current pair
// is the poll handled last; it stays set after that poll was answered or parked, until the next
// one replaces it.
bool ExchangeOutgoingMessagePump::isCurrentOrQueued(std::uint32_t queueID, std::uint32_t requestID) const {
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        if (current_ == std::make_pair(queueID, requestID)) return true;
    }
    std::lock_guard<std::mutex> lock(queueMutex_);
    return std::any_of(priority_.begin(), priority_.end(),
                       [&](const CommandItem& c) { return c.queueID == queueID && c.requestID == requestID; });
}

// Collects the request ids of polls that have left the command queue without being answered: the
// one being executed and those whose queue was gone. Resetting takenPoll_ also tells a running
// handleAsyncRequest that the poll is no longer its own. The caller holds queueMutex_.
void ExchangeOutgoingMessagePump::takeHeldPollsLocked(std::uint32_t queueID, std::vector<std::uint32_t>& held) {
    if (takenPoll_ && takenPoll_->queueID == queueID) {
        held.push_back(takenPoll_->requestID);
        takenPoll_.reset();
    }
    auto orphaned = std::stable_partition(orphanedPolls_.begin(), orphanedPolls_.end(),
                                          [&](const CommandItem& c) { return c.queueID != queueID; });
    for (auto it = orphaned; it != orphanedPolls_.end(); ++it) held.push_back(it->requestID);
    orphanedPolls_.erase(orphaned, orphanedPolls_.end());
}

// Returns the request ids of the endpoint's unanswered polls, so that the caller can answer them.
// A poll may be in the hands of a handler, in the command queue or parked on a timer, and the
// places are searched in the order in which a poll moves on, so one that advances meanwhile is
// still found.
std::vector<std::uint32_t> ExchangeOutgoingMessagePump::clearEndpoint(std::uint32_t queueID) {
    std::vector<std::uint32_t> held;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        takeHeldPollsLocked(queueID, held);
        auto keep = std::stable_partition(priority_.begin(), priority_.end(), [&](const CommandItem& c) {
            return !(c.queueID == queueID && (c.command == ASYNC_REQUEST || c.command == SYNC_REQUEST));
        });
        for (auto it = keep; it != priority_.end(); ++it) held.push_back(it->requestID);
        priority_.erase(keep, priority_.end());
    }
    {
        // queueMutex_ has been released by now. handleAsyncRequest takes it while holding this
        // mutex, so nesting them the other way round could deadlock.
        std::lock_guard<std::mutex> lock(pollTimers_.mutex);
        auto it = pollTimers_.ids.find(queueID);
        if (it != pollTimers_.ids.end()) {
            // If the timer has fired already, the time-out thread sends the reply and the poll is
            // not reported here.
            if (auto cancelled = timeouts_.cancel(it->second)) held.push_back(cancelled->first.envelope.getNanoMsgID());
            pollTimers_.ids.erase(it);
        }
    }
    cancelTimer(requestWaitTimers_, queueID);
    return held;
}

// Expects a first poll from a newly registered endpoint. Queue ids up to lastPersistentQueueID are
// exempt, so they are not disconnected for silence.
void ExchangeOutgoingMessagePump::armRequestWait(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope) {
    if (queueID <= lastPersistentQueueID) return;
    startRequestWait(queueID, envelope, waitsAfterRegistration);
}

// Only waits and takes nothing, so the command may be gone when the caller goes for it. Returns
// false once the pump stops, even with commands left.
bool ExchangeOutgoingMessagePump::waitForCommand() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    commandPosted_.wait(
        lock, [&] { return !priority_.empty() || !normal_.empty() || stop_.load(std::memory_order_acquire); });
    return !stop_.load(std::memory_order_acquire);
}

bool ExchangeOutgoingMessagePump::takeCommand(CommandItem& item) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (priority_.empty() && normal_.empty()) return false;
    auto& from = priority_.empty() ? normal_ : priority_;
    item = from.front();
    from.pop_front();
    // takenPoll_ describes the command in progress only. A poll that an earlier handler could not
    // answer must have been moved to orphanedPolls_ before this point.
    takenPoll_.reset();
    if (item.command == ASYNC_REQUEST) takenPoll_ = item;
    // The counter doubles as the measure of when to give storage back, so it returns to 0 after
    // more than 5000 posts and is not a running total.
    if (postCounter_ > compactAfter) {
        priority_.shrink_to_fit();
        normal_.shrink_to_fit();
        postCounter_ = 0;
    }
    return true;
}

void ExchangeOutgoingMessagePump::executeTaken(const CommandItem& item) {
    if (takenHook_) takenHook_(item);
    execute(item);
}

void ExchangeOutgoingMessagePump::runSend() {
    while (!stop_.load(std::memory_order_acquire)) {
        guarded([&] {
            if (!waitForCommand()) return;
            // Another executor may have taken it meanwhile.
            std::lock_guard<std::mutex> executing(executing_);
            CommandItem item;
            if (!takeCommand(item) || stop_.load(std::memory_order_acquire)) return;
            executeTaken(item);
        });
    }
}

void ExchangeOutgoingMessagePump::execute(const CommandItem& item) {
    switch (item.command) {
    case ASYNC_REQUEST: handleAsyncRequest(item.requestID, item.queueID); break;
    case SYNC_REQUEST: handleSyncRequest(item.requestID, item.queueID); break;
    case WORK_ADDED: handleWorkAdded(item.queueID); break;
    case RESEND_ASYNC: handleResend(item.requestID, item.queueID); break;
    default: break;
    }
}

// ---- Timer helpers

bool ExchangeOutgoingMessagePump::hasTimer(const TimerMap& map, std::uint32_t queueID) {
    std::lock_guard<std::mutex> lock(map.mutex);
    return map.ids.count(queueID) != 0;
}

// A new id is stored only when the queue has none, which is why the request handlers cancel the
// old timer first. The action carries the number of resends left, at least 1, which sets it apart
// from a poll expiry.
void ExchangeOutgoingMessagePump::armDelivery(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope) {
    std::lock_guard<std::mutex> lock(deliveryTimers_.mutex);
    const auto id = timeouts_.schedule(TimeoutAction{envelope, deliveryResends, 1}, clock_.now() + firstDeliveryCheck);
    deliveryTimers_.ids.emplace(queueID, id);
}

void ExchangeOutgoingMessagePump::cancelTimer(TimerMap& map, std::uint32_t queueID) {
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.ids.find(queueID);
    if (it == map.ids.end()) return;
    (void)timeouts_.cancel(it->second);
    map.ids.erase(it);
}

void ExchangeOutgoingMessagePump::sendTimeoutReply(const nanomsg::NanoMsgHeader& envelope) {
    (void)dispatcher_.sendNew(envelope, wire::makeAsyncTimeout());
}

// An existing wait is kept, so repeated calls do not prolong it. With a count of 3 the peer is
// disconnected at the third expiry, after 3 times timeout_, unless a request cancels the wait
// before.
void ExchangeOutgoingMessagePump::startRequestWait(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope,
                                                   std::uint32_t count) {
    std::lock_guard<std::mutex> lock(requestWaitTimers_.mutex);
    if (requestWaitTimers_.ids.count(queueID) != 0) return;
    const auto id = timeouts_.schedule(TimeoutAction{envelope, count, 0}, clock_.now() + timeout_);
    requestWaitTimers_.ids.emplace(queueID, id);
}

// ---- Send thread handlers

bool ExchangeOutgoingMessagePump::claimTakenPoll() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (!takenPoll_) return false;
    takenPoll_.reset();
    return true;
}

// Without this the next takeCommand would forget the poll, and the clearing that follows could not
// report it.
void ExchangeOutgoingMessagePump::keepTakenPollForClearing() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (takenPoll_) orphanedPolls_.push_back(*takenPoll_);
    takenPoll_.reset();
}

void ExchangeOutgoingMessagePump::handleAsyncRequest(std::uint32_t requestID, std::uint32_t queueID) {
    const auto q = routing_.resolveAlias(queueID);
    QueueRef queue = queues_.find(q);
    // The queue is removed before its endpoint is cleared: the clearing answers it.
    if (!queue) return keepTakenPollForClearing();
    {
        std::lock_guard<std::mutex> lock(currentMutex_);
        current_ = {q, requestID};
    }
    // A new poll shows that the client is alive and has moved past the previous reply, so neither
    // the resends nor the disconnect countdown may go on.
    cancelTimer(deliveryTimers_, q);
    cancelTimer(requestWaitTimers_, q);
    const auto envelope = withID(routing_.headerOfEndpoint(q), requestID);
    // Claimed under the poll timers' lock, so a clearing that comes later
    // finds the poll's timer.
    std::unique_lock<std::mutex> lock(pollTimers_.mutex);
    if (!claimTakenPoll()) return;
    if (auto message = queue->take(requestID, true)) {
        // The poll has been claimed and answered, so the timer lock is not needed during the send.
        lock.unlock();
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "Handled async message for qid 0x" << hex(q) << " msgid 0x" << hex(requestID));
        (void)dispatcher_.sendQueued(envelope, message.get());
        armDelivery(q, envelope);
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Added async message to timeout queue for qid 0x" << hex(q));
    // The lock is still held, so an expiry cannot be handled before its id is filed. A WORK_ADDED
    // posted meanwhile runs after this handler and finds the timer.
    const auto id = timeouts_.schedule(TimeoutAction{envelope, 0, 1}, clock_.now() + timeout_);
    pollTimers_.ids.emplace(q, id);
}

// Completes a parked poll at once if there is one. Otherwise it repeats what the client may have
// missed, or sends the time-out reply when there is nothing to repeat.
void ExchangeOutgoingMessagePump::handleSyncRequest(std::uint32_t requestID, std::uint32_t queueID) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Processing SYNC_REQUEST");
    const auto q = routing_.resolveAlias(queueID);
    cancelTimer(deliveryTimers_, q);
    cancelTimer(requestWaitTimers_, q);
    {
        std::lock_guard<std::mutex> lock(pollTimers_.mutex);
        auto it = pollTimers_.ids.find(q);
        if (it != pollTimers_.ids.end()) {
            auto cancelled = timeouts_.cancel(it->second);
            pollTimers_.ids.erase(it);
            // The reply goes out under the parked poll's own message id, not under requestID.
            // Without a cancelled action the timer has just fired, and the time-out thread replies
            // instead.
            if (cancelled) {
                const auto& envelope = cancelled->first.envelope;
                sendTimeoutReply(envelope);
                armDelivery(q, envelope);
                FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                                    "Completed pending ASYNC_REQUEST for qid 0x" << hex(q) << " with nnID "
                                                                                 << hex(envelope.getNanoMsgID()));
            }
            return;
        }
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "No pending ASYNC_REQUEST to complete for qid 0x" << hex(q));
    }
    QueueRef queue = queues_.find(q);
    if (!queue) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "No queue found for SYNC_REQUEST");
        return;
    }
    const auto envelope = withID(routing_.headerOfEndpoint(q), requestID);
    const auto last = queue->lastSeenMsgid();
    if (requestID != last)
        FOUNDATION_DIAG_LOG(
            exchangeLog(), level::warning,
            "SYNC_REQUEST id mismatch: msgid 0x" << hex(requestID) << " queue head msgid 0x" << hex(last));
    // Repeats pass false to take, where a new poll passes true. An id mismatch is only logged
    // above; take decides whether there is something to send.
    if (auto message = queue->take(requestID, false)) {
        (void)dispatcher_.sendQueued(envelope, message.get());
        armDelivery(q, envelope);
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "Sending head of queue 0x" << hex(q) << " with nnID " << hex(requestID));
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "Nothing to send in response to SYNC_REQUEST. "
                            << "Sending ASYNC_MESSAGE timeout with nnid " << hex(requestID));
    sendTimeoutReply(envelope);
    armDelivery(q, envelope);
}

void ExchangeOutgoingMessagePump::handleWorkAdded(std::uint32_t queueID) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Processing WORK_ADDED");
    const auto q = routing_.resolveAlias(queueID);
    std::unique_lock<std::mutex> lock(pollTimers_.mutex);
    auto it = pollTimers_.ids.find(q);
    // Without a parked poll there is no request to answer; the message stays in the queue for the
    // next one.
    if (it == pollTimers_.ids.end()) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "(WA) No pending ASYNC_MESSAGE request for qid 0x" << hex(q));
        return;
    }
    auto cancelled = timeouts_.cancel(it->second);
    pollTimers_.ids.erase(it);
    if (!cancelled) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "Cleared pending task but no real timeout task for qid" << hex(q));
        return;
    }
    QueueRef queue = queues_.find(q);
    if (!queue) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Q not found for qid 0x" << hex(q));
        return;
    }
    auto& [action, deadline] = *cancelled;
    if (auto message = queue->take(action.envelope.getNanoMsgID(), true)) {
        lock.unlock();
        (void)dispatcher_.sendQueued(action.envelope, message.get());
        armDelivery(q, action.envelope);
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Sent work item");
        return;
    }
    // Parks the poll again with its original deadline. With a timeout_ of 60 s, a poll made at 0 s
    // and a vain WORK_ADDED at 50 s, it still expires at 60 s.
    pollTimers_.ids.emplace(q, timeouts_.schedule(action, deadline));
    lock.unlock();
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "(WA) Nothing to send for qid 0x" << hex(q));
}

// Arms no delivery timer, because onDeliveryTimeout schedules the next check itself.
void ExchangeOutgoingMessagePump::handleResend(std::uint32_t requestID, std::uint32_t queueID) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "ASYNC_MESSAGE potentially dropped, will resend head of queue");
    const auto q = routing_.resolveAlias(queueID);
    QueueRef queue = queues_.find(q);
    if (!queue) return;
    const auto envelope = withID(routing_.headerOfEndpoint(q), requestID);
    const auto last = queue->lastSeenMsgid();
    // The client has since been served under another id, so repeating the old reply would be out
    // of place.
    if (requestID != last) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "RESEND_ASYNC aborted: msgid 0x" << hex(requestID) << " queue head msgid 0x" << hex(last));
        return;
    }
    if (auto message = queue->take(requestID, false)) {
        (void)dispatcher_.sendQueued(envelope, message.get());
        FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                            "RESEND_ASYNC: Sending head of queue 0x" << hex(q) << " with nnID " << hex(requestID));
        return;
    }
    sendTimeoutReply(envelope);
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "RESEND_ASYNC: Sending timeout for queue 0x" << hex(q) << " with nnID " << hex(requestID));
}

// ---- Time-out thread

void ExchangeOutgoingMessagePump::runTimeouts() {
    while (!stop_.load(std::memory_order_acquire)) {
        guarded([&] {
            auto action = timeouts_.nextDue();
            if (stop_.load(std::memory_order_acquire) || !action) return;
            onTimeout(*action);
        });
    }
}

// The endpoint is looked up from the peer id at expiry, as the action stores no queue id. Kind 1
// with count 0 is a parked poll, kind 1 with a count is a delivery check, and kind 0 is a request
// wait.
void ExchangeOutgoingMessagePump::onTimeout(const TimeoutAction& action) {
    const auto q = routing_.endpointOfPeer(action.envelope.getPeerID());
    if (action.kind == 1 && action.count == 0)
        onPollExpiry(action, q);
    else if (action.kind == 1)
        onDeliveryTimeout(action, q);
    else
        onRequestWaitTimeout(action, q);
}

void ExchangeOutgoingMessagePump::onPollExpiry(const TimeoutAction& action, std::uint32_t q) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine, "Send timeout for ASYNC_MESSAGE, qid 0x" << hex(q));
    {
        std::lock_guard<std::mutex> lock(pollTimers_.mutex);
        // Removed before the reply, so that a WORK_ADDED from here on finds no parked poll and
        // leaves its message in the queue.
        pollTimers_.ids.erase(q);
    }
    sendTimeoutReply(action.envelope);
    if (q > lastPersistentQueueID) startRequestWait(q, action.envelope, waitsAfterPoll);
}

void ExchangeOutgoingMessagePump::onDeliveryTimeout(const TimeoutAction& action, std::uint32_t q) {
    FOUNDATION_DIAG_LOG(
        exchangeLog(), level::routine,
        "Timeout on ASYNC_MESSAGE delivery for qid 0x" << hex(q) << ", resends remaining: " << action.count);
    {
        std::lock_guard<std::mutex> lock(deliveryTimers_.mutex);
        deliveryTimers_.ids.erase(q);
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // Pushed directly because post would put a resend into the normal queue, behind the client
        // requests.
        priority_.push_back({RESEND_ASYNC, action.envelope.getNanoMsgID(), q});
        ++postCounter_;
        commandPosted_.notify_one();
    }
    // Each expiry posts one resend, the last one included. A count of 4 leaves 3 and the short
    // interval, 3 leaves 2 and the long one, and 1 leaves 0, which starts the request wait instead
    // of another check.
    const std::uint32_t remaining = action.count - 1;
    if (remaining == 0) {
        FOUNDATION_DIAG_LOG(
            exchangeLog(), level::warning,
            "Final timeout on ASYNC_MESSAGE delivery for qid 0x" << hex(q) << ", queuing transport timeout item.");
        if (q > lastPersistentQueueID) startRequestWait(q, action.envelope, waitsAfterDelivery);
        return;
    }
    const auto interval = remaining > 2 ? shortResendInterval : longResendInterval;
    std::lock_guard<std::mutex> lock(deliveryTimers_.mutex);
    const auto id = timeouts_.schedule(TimeoutAction{action.envelope, remaining, 1}, clock_.now() + interval);
    deliveryTimers_.ids.emplace(q, id);
}

void ExchangeOutgoingMessagePump::onRequestWaitTimeout(const TimeoutAction& action, std::uint32_t q) {
    // Counts of 0 and 1 both end here; the test keeps the unsigned count from wrapping.
    const std::uint32_t remaining = action.count == 0 ? 0 : action.count - 1;
    if (remaining == 0) {
        FOUNDATION_DIAG_LOG(exchangeLog(), level::malformed,
                            "Final timeout waiting for a new ASYNC_MESSAGE request from qid 0x"
                                << hex(q) << " has elapsed. Triggering forced transport disconnect.");
        {
            // The entry goes first, then the forced deregistration enters the input queue, where
            // its consumer handles it like other inbound messages.
            std::lock_guard<std::mutex> lock(requestWaitTimers_.mutex);
            requestWaitTimers_.ids.erase(q);
        }
        (void)input_.pushForced(withID(action.envelope, forcedDisconnectNanoMsgID), wire::makeForcedDeregistration());
        return;
    }
    FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                        "Timeout waiting for a new ASYNC_MESSAGE request from qid 0x"
                            << hex(q) << ", timeouts remaining: " << remaining);
    std::lock_guard<std::mutex> lock(requestWaitTimers_.mutex);
    auto it = requestWaitTimers_.ids.find(q);
    // A request that arrived after the timer fired has removed the entry, and the countdown must
    // not be revived for it.
    if (it == requestWaitTimers_.ids.end()) return;
    it->second = timeouts_.schedule(TimeoutAction{action.envelope, remaining, 0}, clock_.now() + timeout_);
}

}  // namespace agent::nanomsgexchange
