// The outgoing pump and its time-out queue, on a hand-driven clock: polls
// answered by later work, the resend schedule, request-wait counts and the
// forced disconnect.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "ConnectorHarness.h"
#include "ExchangeLog.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Kind = ExchangeMessageKind;
using Pump = ExchangeOutgoingMessagePump;
using Action = Pump::TimeoutAction;

// Matches a record by channel, exact level and the start of its text: rfind with position 0 can
// only match at the beginning. The sink is searched from its first record, so a record from an
// earlier step of the same test also counts; a prefix must be specific enough to tell steps apart.
bool hasRecord(const foundation::log::CaptureSink& sink, std::uint32_t level, const std::string& prefix) {
    for (const auto& r : sink.records())
        if (r.channel == "agent::nanomsgexchange" && r.level == level && r.text.rfind(prefix, 0) == 0) return true;
    return false;
}

// Deadline decides first, then the reverse order of scheduling. Peers 2 and 3 share +1 ms and 3
// was scheduled later, so it leads; peer 1 at +5 ms comes last although it was scheduled first,
// giving 3, 2, 1.
TEST(TimeoutQueue, TakesTheEarliestFirstAndTheNewestOfEqualDeadlines) {
    ManualClock clock;
    Pump::TimeoutQueue queue(clock);
    const auto t = clock.now();
    queue.schedule(Action{envelopeOf(1), 0, 1}, t + 5ms);
    queue.schedule(Action{envelopeOf(2), 0, 1}, t + 1ms);
    queue.schedule(Action{envelopeOf(3), 0, 1}, t + 1ms);
    EXPECT_FALSE(queue.nextDue().has_value()) << "nothing is due before the clock moves";
    clock.advance(10ms);
    std::vector<std::uint32_t> order;
    // The loop runs on the size and not on the result, because nextDue may return nothing while
    // entries are still held.
    while (queue.size() > 0)
        if (auto a = queue.nextDue()) order.push_back(a->envelope.getPeerID());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 2, 1}));
}

// A cancel hands back the action together with its deadline, so the caller gets the entry's whole
// state. That happens once: a second cancel of the same id finds as little as one of an id never
// given out.
TEST(TimeoutQueue, CancelGivesTheEntryOnceAndNothingForAnUnknownID) {
    ManualClock clock;
    Pump::TimeoutQueue queue(clock);
    const auto deadline = clock.now() + 3ms;
    const auto id = queue.schedule(Action{envelopeOf(9, 4), 2, 1}, deadline);
    auto cancelled = queue.cancel(id);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->first.envelope.getNanoMsgID(), 4u);
    EXPECT_EQ(cancelled->first.count, 2u);
    EXPECT_EQ(cancelled->second, deadline);
    EXPECT_FALSE(queue.cancel(id).has_value());
    EXPECT_FALSE(queue.cancel(12345).has_value());
    EXPECT_EQ(queue.size(), 0u);
}

TEST(TimeoutQueue, CancelledEntriesAreNeverTakenAndHideNoLaterOneAcrossARebuild) {
    ManualClock clock;
    Pump::TimeoutQueue queue(clock);
    const auto t = clock.now();
    // Kept: peers 1..3 at +5 ms, +2 ms, +2 ms; cancelled in between, earlier
    // and later ones, enough of them that the queue rebuilds its order.
    std::vector<std::uint64_t> gone;
    // These are due before every kept entry, so any that survived cancelling would come out first.
    // With the second batch below, gone holds 12000 ids against three kept entries.
    for (std::uint32_t i = 0; i < 6000; ++i) gone.push_back(queue.schedule(Action{envelopeOf(100), 0, 1}, t + 1ms));
    queue.schedule(Action{envelopeOf(1), 0, 1}, t + 5ms);
    // Same deadline as peers 2 and 3 but scheduled before them, so these stand directly behind the
    // two in the newest-first order and in front of peer 1.
    for (std::uint32_t i = 0; i < 6000; ++i) gone.push_back(queue.schedule(Action{envelopeOf(101), 0, 1}, t + 2ms));
    queue.schedule(Action{envelopeOf(2), 0, 1}, t + 2ms);
    queue.schedule(Action{envelopeOf(3), 0, 1}, t + 2ms);
    for (auto id : gone) ASSERT_TRUE(queue.cancel(id).has_value());
    // Scheduling and cancelling in turn adds 6000 more dead entries at +3 ms, between the kept
    // ones at +2 and +5 ms, while the live size stays at three.
    for (std::uint32_t i = 0; i < 6000; ++i)
        ASSERT_TRUE(queue.cancel(queue.schedule(Action{envelopeOf(102), 0, 1}, t + 3ms)).has_value());
    EXPECT_EQ(queue.size(), 3u);
    clock.advance(10ms);
    std::vector<std::uint32_t> order;
    while (queue.size() > 0)
        if (auto a = queue.nextDue()) order.push_back(a->envelope.getPeerID());
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 2, 1}));
}

// On the steady clock nextDue blocks until something is due, and the only entry is an hour away.
// The cancel after about 20 ms must therefore wake the waiter itself; the 10 s limit leaves room
// for a slow machine and is still far below the hour.
TEST(TimeoutQueue, AWaitEndsEmptyWhenItsEntryIsCancelled) {
    Pump::TimeoutQueue queue;  // steady clock
    const auto id = queue.schedule(Action{envelopeOf(1), 0, 1}, std::chrono::steady_clock::now() + 1h);
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        (void)queue.cancel(id);
    });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.nextDue().has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    canceller.join();
}

// Two registered clients on a pipeline whose clock the test moves.
class PumpSchedule : public ::testing::Test {
protected:
    // Opening the whole level mask lets routine records reach the sink, which several tests wait
    // for. The order of registration fixes the ids: a is 256 and b is 257, which the log records
    // show as qid 0x101.
    void SetUp() override {
        foundation::log::setLevelMask("agent::nanomsgexchange", 0xffffffff);
        ASSERT_EQ(a.registerTransport(), 256u);
        ASSERT_EQ(b.registerTransport(), 257u);
    }
    // The mask is not part of the fixture and would outlive it, so it is put back for the tests
    // that follow.
    void TearDown() override {
        foundation::log::setLevelMask("agent::nanomsgexchange", foundation::log::defaultLevelMask);
    }

    // b polls with id; nothing is queued, so the poll waits.
    std::uint32_t pollB() {
        // The id is taken before posting so that it can be returned: replies to a waiting poll are
        // recognised by it. The wait for the timer matters because a clock moved before the timer
        // is armed would not count towards this poll's time-out.
        const auto id = b.nextID();
        b.post(id, b.poll());
        p.drain();
        waitUntil([&] { return p.pump.hasPollTimer(b.endpoint()); });
        return id;
    }
    template <typename Pred>
    void waitUntil(Pred pred) {
        // The limit is taken from the real clock, since the pipeline's own clock stands still
        // while waiting. The predicate runs many times and once more in the assertion, so it must
        // not consume anything. A failed assertion leaves only this helper; the calling test goes
        // on.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!pred() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(pred());
    }
    // Moves the clock and waits for the time-out thread to act on it: a
    // time-out still unhandled at the next move would be re-armed from the
    // later time and lose a period.
    void advance(std::chrono::milliseconds step) {
        // Returning only once the time-outs are settled lets callers make several moves in a row,
        // each seen by the pump as a step of its own.
        p.clock.advance(step);
        waitUntil([&] { return p.pump.timeoutsSettled(); });
    }

    // Declaration order matters: the sink is destroyed after the pipeline that logs into it, and
    // the clients, made from the pipeline, go before it.
    foundation::log::CaptureSink sink;
    Pipeline p;
    SimClient a = p.client(0x21);
    SimClient b = p.client(0x22);
};

TEST_F(PumpSchedule, AWaitingPollIsAnsweredByLaterWorkWithItsOwnID) {
    const auto pollID = pollB();
    Message request = a.clientRequest(b.endpoint(), msgidBytes(0x55), {1, 2, 3});
    // Copied before the request is moved into the post, as the message can't be read afterwards.
    const Bytes sentBytes = bytesOf(request);
    a.post(a.nextID(), std::move(request));
    auto delivered = p.out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    EXPECT_EQ(delivered.envelope.getNanoMsgID(), pollID);
    ASSERT_EQ(delivered.bytes.size(), sentBytes.size());
    // The first four bytes hold the kind, which differs on delivery and is checked separately;
    // from byte 4 on the request must arrive unchanged.
    EXPECT_EQ(Bytes(delivered.bytes.begin() + 4, delivered.bytes.end()), Bytes(sentBytes.begin() + 4, sentBytes.end()));
    EXPECT_EQ(delivered.kind(), 0x10000004u);
    EXPECT_FALSE(p.pump.hasPollTimer(b.endpoint()));
    // Delivery swaps one timer for the other: the poll is answered, and now the message waits for
    // a sign that b received it. This timer is armed after the send, so it has to be waited for.
    waitUntil([&] { return p.pump.hasDeliveryTimer(b.endpoint()); });
}

// The gaps between sends are 10, 10, 100 and 100 ms. After the fourth resend the pump stops
// resending and waits for a new request from b instead.
TEST_F(PumpSchedule, AnUnacknowledgedDeliveryIsResentAt10_20_120And220ms) {
    pollB();
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(1)));
    p.out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    waitUntil([&] { return p.pump.hasDeliveryTimer(b.endpoint()); });
    // Offsets from the delivery at which each resend is due.
    const std::vector<std::chrono::milliseconds> schedule{10ms, 20ms, 120ms, 220ms};
    std::chrono::milliseconds at{0};
    for (auto due : schedule) {
        SCOPED_TRACE(due.count());
        // Stops one millisecond short of the due time to prove the resend isn't early, then takes
        // the last step. For the resend at 120 ms, at is 20 ms, so the moves are 99 ms and 1 ms.
        advance(due - at - 1ms);
        EXPECT_FALSE(p.out.take(b.peer(), kindIs(Kind::ASYNC_MESSAGE), 20ms).has_value()) << "resent too early";
        advance(1ms);
        p.out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
        // The next timer is armed after the resend is queued.
        waitUntil([&] {
            // After the last resend no delivery timer follows, so the request-wait timer is the
            // sign that the pump has finished this step.
            return due == schedule.back() ? p.pump.hasRequestWaitTimer(b.endpoint())
                                          : p.pump.hasDeliveryTimer(b.endpoint());
        });
        at = due;
    }
    // Long enough for another 100 ms gap to pass, yet shorter than the 2500 ms request-wait
    // period, so that timer must still be armed below.
    advance(1000ms);
    EXPECT_FALSE(p.out.take(b.peer(), kindIs(Kind::ASYNC_MESSAGE), 20ms).has_value()) << "a fifth resend";
    EXPECT_TRUE(hasRecord(sink, level::warning, "Final timeout on ASYNC_MESSAGE delivery for qid 0x101"));
    EXPECT_TRUE(p.pump.hasRequestWaitTimer(b.endpoint()));
    EXPECT_FALSE(p.pump.hasDeliveryTimer(b.endpoint()));
}

TEST_F(PumpSchedule, ANewPollAfterTheSecondResendEndsTheResends) {
    pollB();
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(1)));
    // Step 0 takes the first delivery, steps 1 and 2 the resends at 10 and 20 ms.
    for (int step = 0; step < 3; ++step) {
        if (step > 0) advance(10ms);
        p.out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
        waitUntil([&] { return p.pump.hasDeliveryTimer(b.endpoint()); });
    }
    // The new poll has a higher id, which acknowledges the delivered message and removes it. The
    // queue is then empty, so this poll waits too.
    pollB();
    // Passes the points at 120 and 220 ms where the resends would have come, but stays below the
    // poll's own time-out of 2500 ms.
    advance(500ms);
    EXPECT_FALSE(p.out.take(b.peer(), kindIs(Kind::ASYNC_MESSAGE), 20ms).has_value());
    EXPECT_FALSE(p.pump.hasDeliveryTimer(b.endpoint()));
}

TEST_F(PumpSchedule, APollLeftUnansweredTimesOutThenTheClientIsDisconnectedAfterFourMorePeriods) {
    // The requests a makes of b are cancelled back to a when b goes.
    const auto pollID = pollB();
    auto reply = p.out.take(b.peer(), asyncTimeout(), 20ms);
    EXPECT_FALSE(reply.has_value());
    // The first period ends the poll with a time-out reply under its own id, and b then has to
    // send a new request.
    advance(2500ms);
    reply = p.out.take(b.peer(), asyncTimeout());
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->envelope.getNanoMsgID(), pollID);
    // b has no poll waiting now, so this request stays in its queue and is still there when b is
    // disconnected.
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x77), {9}));
    p.drain();
    // Each further period without a request uses up one remaining time-out: the log shows 3, 2 and
    // 1, with b still registered. The fourth period disconnects it, five periods or 12.5 s after
    // the poll.
    for (int left = 3; left >= 1; --left) {
        advance(2500ms);
        waitUntil([&] {
            return hasRecord(sink, level::warning,
                             "Timeout waiting for a new ASYNC_MESSAGE request from qid 0x101, timeouts remaining: " +
                                 std::to_string(left));
        });
    }
    EXPECT_TRUE(p.routing.hasPeer(b.peer()));
    advance(2500ms);
    auto ack = p.out.waitFor(b.peer(), kindIs(Kind::DEREGISTRATION_ACK));
    // No request of b's is being answered here, so the acknowledgement carries the pump's fixed id
    // and not one b has used.
    EXPECT_EQ(ack.envelope.getNanoMsgID(), Pump::forcedDisconnectNanoMsgID);
    EXPECT_TRUE(
        hasRecord(sink, level::malformed, "Final timeout waiting for a new ASYNC_MESSAGE request from qid 0x101"));
    EXPECT_FALSE(p.routing.hasPeer(b.peer()));
    // a's request comes back as "Message cancelled" on a's next poll.
    a.post(a.nextID(), a.poll());
    auto cancelled = p.out.waitFor(a.peer(), kindIs(Kind::EXCEPTION));
    // In the exception the text starts at byte 92, right after the eight bytes of the failed
    // request's msgid at 84 to 91. The msgid lets a match the failure to its request.
    const std::string text(cancelled.bytes.begin() + 92, cancelled.bytes.end());
    EXPECT_EQ(text, "Message cancelled");
    const auto msgid = msgidBytes(0x77);
    EXPECT_EQ(Bytes(cancelled.bytes.begin() + 84, cancelled.bytes.begin() + 92), Bytes(msgid.begin(), msgid.end()));
}

TEST_F(PumpSchedule, QueueID256IsNeverDisconnectedAndANeverPollingClientIs) {
    // a (256) polls and times out; b (257) never polls at all.
    a.post(a.nextID(), a.poll());
    p.drain();
    waitUntil([&] { return p.pump.hasPollTimer(256); });
    EXPECT_TRUE(p.pump.hasRequestWaitTimer(257)) << "armed by the registration";
    // Five periods without a poll use up the wait that b's registration started. For a the first
    // of them ends its poll.
    for (int period = 0; period < 5; ++period) advance(2500ms);
    p.out.waitFor(b.peer(), kindIs(Kind::DEREGISTRATION_ACK));
    p.out.waitFor(a.peer(), asyncTimeout());
    // Eight more periods, well beyond the five that ended b. Queue 256 has no request-wait timer
    // at all, so no count can run down for it.
    advance(20000ms);
    EXPECT_FALSE(p.out.take(a.peer(), kindIs(Kind::DEREGISTRATION_ACK), 50ms).has_value());
    EXPECT_FALSE(p.pump.hasRequestWaitTimer(256));
    EXPECT_TRUE(p.routing.hasPeer(a.peer()));
}

// A sync request naming the waiting poll ends that poll at once, without the clock moving. b gets
// two replies: the time-out reply under the poll's id and the acknowledgement of the sync request
// itself. The completed reply leaves a delivery timer in place of the poll timer.
TEST_F(PumpSchedule, ASyncRequestCompletesAPendingPollWithThePollsID) {
    const auto pollID = pollB();
    b.post(b.nextID(), b.syncRequest(pollID));
    auto reply = p.out.waitFor(b.peer(), asyncTimeout());
    EXPECT_EQ(reply.envelope.getNanoMsgID(), pollID);
    p.out.waitFor(b.peer(), kindIs(Kind::GET_SYNC_ACK));
    EXPECT_FALSE(p.pump.hasPollTimer(b.endpoint()));
    EXPECT_TRUE(p.pump.hasDeliveryTimer(b.endpoint()));
    EXPECT_TRUE(
        hasRecord(sink, level::routine, "Completed pending ASYNC_REQUEST for qid 0x101 with nnID " + hex(pollID)));
}

// With the poll timed out, pollID is the last id seen and nothing is pending. A lower id is logged
// as a mismatch, a higher one as having no pending request, and only the equal id sends the head
// of the queue.
TEST_F(PumpSchedule, SyncRequestIDsBelowEqualAndAboveTheLastSeen) {
    const auto pollID = pollB();
    advance(2500ms);
    p.out.waitFor(b.peer(), asyncTimeout());
    struct Case {
        std::uint32_t wanted;
        std::uint32_t level;
        std::string record;
        bool answered;
    };
    const std::vector<Case> cases{
        {pollID - 1, level::routine, "SYNC_REQUEST: msgID 0x" + hex(pollID - 1) + " does not match", false},
        {pollID + 5, level::warning, "There is no pending ASYNC_REQUEST for qid 0x101 msgid 0x" + hex(pollID + 5),
         false},
        {pollID, level::routine, "Sending head of queue 0x101", false},
    };
    // A message is queued, so the equal id is answered with it.
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(3)));
    // The request must be in b's queue before the sync requests are handled, or the equal id would
    // find no head to send.
    p.drain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        b.post(b.nextID(), b.syncRequest(c.wanted));
        p.out.waitFor(b.peer(), kindIs(Kind::GET_SYNC_ACK));
        waitUntil([&] { return hasRecord(sink, c.level, c.record); });
    }
    auto head = p.out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    EXPECT_EQ(head.envelope.getNanoMsgID(), pollID);
    // More than four bytes means the reply has content after its kind, as the queued request does.
    EXPECT_GT(head.bytes.size(), 4u);
}

TEST_F(PumpSchedule, APollTakenBySendThreadWhenItsClientDeregistersGetsTheEmptyReply) {
    // The send thread is held after it took b's poll and before it looks
    // for b's queue, while the deregistration is handled. The hold lives as
    // long as the pump keeps the hook: the send thread leaves it after this
    // test's body may have ended.
    struct Hold {
        // One mutex guards both flags, and one condition variable serves both directions: the hook
        // announces taken, the test announces release.
        std::mutex mutex;
        std::condition_variable changed;
        bool taken = false, release = false;
    };
    auto hold = std::make_shared<Hold>();
    // The hook runs on the send thread and blocks it until released. Other commands and other
    // queues pass straight through, so only b's poll is held.
    p.pump.setTakenHook([hold, endpoint = b.endpoint()](const Pump::CommandItem& item) {
        if (item.command != Pump::ASYNC_REQUEST || item.queueID != endpoint) return;
        std::unique_lock<std::mutex> lock(hold->mutex);
        hold->taken = true;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->release; });
    });
    const auto pollID = b.nextID();
    b.post(pollID, b.poll());
    {
        // The deregistration may start only once the poll has left the pump's queue; the bounded
        // wait turns a poll that never gets there into a failure and not a hang.
        std::unique_lock<std::mutex> lock(hold->mutex);
        ASSERT_TRUE(hold->changed.wait_for(lock, 5s, [&] { return hold->taken; }));
    }
    b.deregister();
    {
        std::lock_guard<std::mutex> lock(hold->mutex);
        hold->release = true;
        hold->changed.notify_all();
    }
    // With b's queue gone the poll can't wait or be given a message, yet it must be answered
    // exactly once under its own id.
    auto reply = p.out.take(b.peer(), emptyReply());
    ASSERT_TRUE(reply.has_value()) << "the poll was never answered";
    EXPECT_EQ(reply->envelope.getNanoMsgID(), pollID);
    p.drain();
    EXPECT_FALSE(p.out.take(b.peer(), anything(), 50ms).has_value()) << "answered twice";
    EXPECT_FALSE(p.pump.hasPollTimer(b.endpoint()));
}

// There is no result to compare: the test passes if neither call hangs or crashes, and if the
// fixture can then tear down a pump already stopped.
TEST_F(PumpSchedule, StopTwiceIsHarmless) {
    p.pump.stop();
    p.pump.stop();
    SUCCEED();
}

TEST_F(PumpSchedule, AThrowingSendIsLoggedAndTheNextMessageIsHandled) {
    p.out.failNextSends(1);
    // Of its two replies, the acknowledgement from the processor and the
    // answer from the pump's send thread, the first sent throws.
    b.post(b.nextID(), b.syncRequest(0));
    p.drain();
    waitUntil([&] { return hasRecord(sink, level::caught, "Exception caught: send refused"); });
    // An acknowledged result after the caught exception shows that one failed send doesn't end the
    // handling of later messages.
    a.post(a.nextID(), a.result(b.endpoint(), {}));
    p.out.waitFor(a.peer(), kindIs(Kind::RESULT_ACK));
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
