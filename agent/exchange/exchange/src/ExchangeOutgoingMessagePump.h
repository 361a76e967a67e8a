#pragma once
// Delivery of queued messages to long-polling clients, and the timers that
// keep that conversation going: poll time-outs, resends of unacknowledged
// deliveries and the forced disconnect of clients that stop asking.
//
//   ExchangeOutgoingMessagePump pump(input, dispatcher, routing, queues, timeout);   // two threads run
//   pump.post({Command::ASYNC_REQUEST, nanoMsgID, queueID});   // a client polls
//   pump.post({Command::WORK_ADDED, 0, queueID});              // a message was queued
//   auto held = pump.clearEndpoint(queueID);                   // polls to answer empty
//   pump.stop();                                               // idempotent
//
// The send thread executes commands, priority commands (polls, resends)
// before the others. A thread that posts commands while it handles received
// datagrams may run them itself instead (DeferredSends, then runPending):
// the send thread is not woken for them, and one executor runs at a time.
// The time-out thread takes timers as they fall due; a client that goes
// silent is disconnected by a DEREGISTRATION the pump puts into the input
// queue on its behalf. A failure inside either thread is logged and the
// thread goes on. Every operation is safe from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeRouting.h"
#include "TransportMessageQueue.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange {

// The pump's clock: steady time, and how long a wait for a deadline may
// sleep before it looks at the time again. Tests put a hand-driven clock in.
class PumpClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PumpClock() = default;
    virtual TimePoint now() const { return std::chrono::steady_clock::now(); }
    virtual std::chrono::nanoseconds wakeInterval() const { return std::chrono::hours(1); }

    static const PumpClock& steady();
};

class ExchangeOutgoingMessagePump {
public:
    enum Command : std::uint32_t {
        ASYNC_REQUEST = 0,
        SYNC_REQUEST = 1,
        WORK_ADDED = 2,
        SHUTDOWN = 3,
        RESEND_ASYNC = 4,
    };
    struct CommandItem {
        std::uint32_t command = SHUTDOWN;
        std::uint32_t requestID = 0;
        std::uint32_t queueID = 0;
    };

    struct TimeoutAction {
        nanomsg::NanoMsgHeader envelope;
        std::uint32_t count = 0;
        // 1: a poll or delivery in progress; 0: the wait for a new request.
        std::uint32_t kind = 0;
    };

    // Timers by steady deadline; of equal deadlines the one added last is
    // taken first. Schedule and cancel cost O(log n). A waiter is woken
    // only when a new entry becomes the first due, or the last one goes; a
    // cancelled entry leaves a stale mark behind that the waiter skips when
    // it comes to it, so replacing a timer far ahead costs it no wake-up.
    class TimeoutQueue {
    public:
        using TimePoint = PumpClock::TimePoint;

        explicit TimeoutQueue(const PumpClock& clock = PumpClock::steady()) : clock_(clock) {}
        ~TimeoutQueue();
        TimeoutQueue(const TimeoutQueue&) = delete;
        TimeoutQueue& operator=(const TimeoutQueue&) = delete;

        std::uint64_t schedule(TimeoutAction action, TimePoint deadline);
        // Waits for the first entry, then once for its deadline; nothing when
        // it is not due yet, or went away meanwhile.
        std::optional<TimeoutAction> nextDue();
        std::optional<std::pair<TimeoutAction, TimePoint>> cancel(std::uint64_t id);
        std::size_t size() const;
        // Wakes every waiter; nextDue then gives nothing unless an entry is due.
        void wakeAll();
        // Test view, for a queue with one taker: nothing is due and the
        // taker came back for more after the last entry it took, so no
        // time-out acts before the clock moves or an entry is added.
        bool settled() const;

    private:
        struct Live {
            TimePoint deadline;
            TimeoutAction action;
        };
        struct Mark {
            TimePoint deadline;
            std::uint64_t id;
        };
        // Heap order: the earliest deadline on top, of equal ones the newest.
        static bool later(const Mark& a, const Mark& b) {
            return a.deadline != b.deadline ? a.deadline > b.deadline : a.id < b.id;
        }
        // Drops stale marks from the top; the top is then live or the heap empty.
        void pruneLocked() const;
        void compactLocked();

        const PumpClock& clock_;
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::unordered_map<std::uint64_t, Live> live_;
        mutable std::vector<Mark> marks_;
        std::uint64_t nextID_ = 0;
        bool taken_ = false;
    };

    // First delivery check after a send, and how many resends follow.
    static constexpr std::chrono::milliseconds firstDeliveryCheck{10};
    static constexpr std::chrono::milliseconds shortResendInterval{10};
    static constexpr std::chrono::milliseconds longResendInterval{100};
    static constexpr std::uint32_t deliveryResends = 4;
    static constexpr std::uint32_t waitsAfterDelivery = 5;
    static constexpr std::uint32_t waitsAfterPoll = 4;
    // From registration to a first poll the client gets as long as from one
    // unanswered poll to its disconnect.
    static constexpr std::uint32_t waitsAfterRegistration = 5;
    // Endpoint ids up to this one are never disconnected by the pump.
    static constexpr std::uint32_t lastPersistentQueueID = 256;
    // 0xFFFFFFFE does not fit the 31-bit nanomsg id; this is its 31-bit form.
    static constexpr std::uint32_t forcedDisconnectNanoMsgID = 0x7ffffffe;

    ExchangeOutgoingMessagePump(ExchangeMessageInputQueue& input, ExchangeMessageDispatcher& dispatcher,
                                ExchangeRouting& routing, ExchangeTransportQueues& queues,
                                const std::chrono::milliseconds& timeout, const PumpClock& clock = PumpClock::steady());
    ~ExchangeOutgoingMessagePump();
    ExchangeOutgoingMessagePump(const ExchangeOutgoingMessagePump&) = delete;
    ExchangeOutgoingMessagePump& operator=(const ExchangeOutgoingMessagePump&) = delete;

    void post(CommandItem item);
    // As post; under DeferredSends on this thread, the command (and what
    // waits before it) is executed at once on it.
    void postInline(CommandItem item);
    // While one lives, posts from its thread to this pump leave the send
    // thread asleep; the thread then calls runPending.
    class DeferredSends {
    public:
        explicit DeferredSends(const ExchangeOutgoingMessagePump& pump);
        ~DeferredSends();
        DeferredSends(const DeferredSends&) = delete;
        DeferredSends& operator=(const DeferredSends&) = delete;

    private:
        const ExchangeOutgoingMessagePump* previous_;
    };
    // Executes the waiting commands on the caller's thread, in the send
    // thread's order, until none is left.
    void runPending();
    // The current request, or a priority command of that pair, is waiting.
    bool isCurrentOrQueued(std::uint32_t queueID, std::uint32_t requestID) const;
    // Drops the queue's pending polls and timers; the request ids of the
    // polls that wait for an answer, in the order they came.
    std::vector<std::uint32_t> clearEndpoint(std::uint32_t queueID);
    // A new client that has not polled yet: disconnected like a silent one
    // when no poll comes. Nothing for persistent ids or a running wait.
    void armRequestWait(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope);
    void stop();

    // Test views.
    std::uint32_t postCounter() const;
    std::size_t timerCount() const { return timeouts_.size(); }
    bool hasPollTimer(std::uint32_t queueID) const { return hasTimer(pollTimers_, queueID); }
    bool hasDeliveryTimer(std::uint32_t queueID) const { return hasTimer(deliveryTimers_, queueID); }
    bool hasRequestWaitTimer(std::uint32_t queueID) const { return hasTimer(requestWaitTimers_, queueID); }
    // The time-out thread has acted on every time-out due by now.
    bool timeoutsSettled() const { return timeouts_.settled(); }
    // Called on the send thread with each command it took, before it acts on it.
    void setTakenHook(std::function<void(const CommandItem&)> hook) { takenHook_ = std::move(hook); }

private:
    struct TimerMap {
        mutable std::mutex mutex;
        std::map<std::uint32_t, std::uint64_t> ids;
    };
    using QueueRef = ExchangeTransportQueues::QueueRef;

    void runSend();
    void runTimeouts();
    bool waitForCommand();
    bool takeCommand(CommandItem& item);
    void executeTaken(const CommandItem& item);
    // A poll the send thread took is answered by exactly one side: the send
    // thread once it claims it, or the endpoint's clearing when that comes first.
    bool claimTakenPoll();
    void keepTakenPollForClearing();
    void takeHeldPollsLocked(std::uint32_t queueID, std::vector<std::uint32_t>& held);
    void execute(const CommandItem& item);
    void handleAsyncRequest(std::uint32_t requestID, std::uint32_t queueID);
    void handleSyncRequest(std::uint32_t requestID, std::uint32_t queueID);
    void handleWorkAdded(std::uint32_t queueID);
    void handleResend(std::uint32_t requestID, std::uint32_t queueID);

    void onTimeout(const TimeoutAction& action);
    void onPollExpiry(const TimeoutAction& action, std::uint32_t queueID);
    void onDeliveryTimeout(const TimeoutAction& action, std::uint32_t queueID);
    void onRequestWaitTimeout(const TimeoutAction& action, std::uint32_t queueID);
    void startRequestWait(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope, std::uint32_t count);

    void armDelivery(std::uint32_t queueID, const nanomsg::NanoMsgHeader& envelope);
    void cancelTimer(TimerMap& map, std::uint32_t queueID);
    void sendTimeoutReply(const nanomsg::NanoMsgHeader& envelope);
    static bool hasTimer(const TimerMap& map, std::uint32_t queueID);

    ExchangeMessageInputQueue& input_;
    ExchangeMessageDispatcher& dispatcher_;
    ExchangeRouting& routing_;
    ExchangeTransportQueues& queues_;
    const std::chrono::milliseconds timeout_;
    const PumpClock& clock_;

    mutable std::mutex queueMutex_;
    std::condition_variable commandPosted_;
    std::deque<CommandItem> priority_;
    std::deque<CommandItem> normal_;
    std::uint32_t postCounter_ = 0;
    std::atomic<bool> stop_{false};
    // Under queueMutex_: the poll the send thread is acting on, and polls
    // whose queue went before the send thread found it, until cleared.
    std::optional<CommandItem> takenPoll_;
    std::vector<CommandItem> orphanedPolls_;
    std::function<void(const CommandItem&)> takenHook_;
    // Held while a command is taken and executed, by the send thread or runPending.
    std::mutex executing_;

    mutable std::mutex currentMutex_;
    std::pair<std::uint32_t, std::uint32_t> current_{0, 0};

    TimerMap pollTimers_;
    TimerMap deliveryTimers_;
    TimerMap requestWaitTimers_;
    TimeoutQueue timeouts_;

    std::thread sendThread_;
    std::thread timeoutThread_;
};

}  // namespace agent::nanomsgexchange
