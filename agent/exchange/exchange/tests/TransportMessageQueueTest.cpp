/*
 * Exercises one transport's message queue and the table that holds such queues by endpoint id.
 * Messages enter under a pair of peer and message id and leave through popFront or through polls:
 * a poll can mark the front as delivered, and a later poll with a higher id then removes it. The
 * table hands out counted references, and a removal waits until the others are released. The last
 * tests run these steps from several threads at once.
 */
#include "TransportMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "SerialNumber.h"
#include "TestSupport.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using QueueRef = ExchangeTransportQueues::QueueRef;

// The size repeats the tag, so a message can be given an exact weight against the byte limit.
Message tagged(std::uint8_t tag, std::size_t size = 1) { return messageOf(Bytes(size, tag)); }

// Null and empty messages both give 0, which no test uses as a tag, so a missing message fails the
// comparison without being dereferenced.
std::uint8_t tagOf(const TransportMessageQueue::MessagePtr& m) { return m && !m->empty() ? m->front() : 0; }

// A duplicate is judged by peer and message id alone: B is refused although its flag and content
// differ from A's, while peer 8 may use the same id 5. Once A is popped its pair is free again.
TEST(TransportMessageQueue, EnqueueRefusesAQueuedPairUntilItLeaves) {
    TransportMessageQueue q;
    EXPECT_EQ(q.enqueue(7, 5, true, tagged('A')), EnqueueResult::Queued);
    EXPECT_EQ(q.enqueue(7, 5, false, tagged('B')), EnqueueResult::Duplicate);
    EXPECT_EQ(q.enqueue(8, 5, true, tagged('C')), EnqueueResult::Queued);
    EXPECT_EQ(q.size(), 2u);
    auto front = q.popFront();
    EXPECT_EQ(tagOf(front.message), 'A');
    EXPECT_TRUE(front.clientRequest);
    EXPECT_EQ(front.nanoMsgID, 5u);
    EXPECT_EQ(front.peerID, 7u);
    EXPECT_EQ(q.enqueue(7, 5, true, tagged('D')), EnqueueResult::Queued);
}

// Each poll step with the front it returns ('-' for nothing).
struct Step {
    std::uint32_t request;
    bool mark;
    char returned;
};

// The steps share one queue and each take can change it, so their order is part of the test. The
// trace names the failing step.
void walk(TransportMessageQueue& q, std::initializer_list<Step> steps) {
    int n = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << n++ << ": take(" << s.request << ", " << s.mark << ")");
        auto m = q.take(s.request, s.mark);
        EXPECT_EQ(m ? char(tagOf(m)) : '-', s.returned);
    }
}

// Poll 5 marks A, and repeating 5 returns A again. Poll 6 is higher, so A is removed and B handed
// out. Poll 4 is older: it gets nothing and leaves the last seen id at 6. Poll 7 removes B and
// finds the queue empty.
TEST(TransportMessageQueue, TakeMarksAndAHigherPollRemovesTheDeliveredFront) {
    TransportMessageQueue q;
    ASSERT_EQ(q.enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    ASSERT_EQ(q.enqueue(7, 2, true, tagged('B')), EnqueueResult::Queued);
    walk(q, {{5, true, 'A'}, {5, true, 'A'}, {6, true, 'B'}, {4, true, '-'}});
    EXPECT_EQ(q.lastSeenMsgid(), 6u);
    walk(q, {{7, true, '-'}});
    EXPECT_TRUE(q.isEmpty());
}

// Without a mark the front survives polls 3 and 4, and 5 still finds it. Poll 5 marks it, so 6
// removes it, even though 6 itself doesn't mark.
TEST(TransportMessageQueue, AnUnmarkedFrontStaysOnAHigherPoll) {
    TransportMessageQueue q;
    ASSERT_EQ(q.enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    walk(q, {{3, false, 'A'}, {3, false, 'A'}, {4, false, 'A'}, {5, true, 'A'}, {6, false, '-'}});
}

TEST(TransportMessageQueue, ANewQueueHasSeenNothing) {
    TransportMessageQueue q;
    EXPECT_EQ(q.lastSeenMsgid(), 0u);
    EXPECT_EQ(q.take(0, true), nullptr);
    auto front = q.popFront();
    EXPECT_EQ(front.message, nullptr);
    EXPECT_FALSE(front.clientRequest);
    EXPECT_EQ(front.nanoMsgID, 0u);
    EXPECT_EQ(front.peerID, 0u);
}

TEST(TransportMessageQueue, PollIdsKeepWorkingAcrossTheWrap) {
    struct Case {
        const char* name;
        std::uint32_t first;
    };
    // The second case starts far from 0 and must still be accepted by a queue that has seen
    // nothing. In the third the ids run mask - 1, mask and 0, so the last poll is newer although
    // its number is smaller.
    for (auto c :
         {Case{"small ids", 5}, Case{"first poll high", 0x70000000}, Case{"across the wrap", nanoMsgIDMask - 1}}) {
        SCOPED_TRACE(c.name);
        auto id = [&](std::uint32_t k) { return (c.first + k) & nanoMsgIDMask; };
        TransportMessageQueue q;
        ASSERT_EQ(q.enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
        ASSERT_EQ(q.enqueue(7, 2, true, tagged('B')), EnqueueResult::Queued);
        ASSERT_EQ(q.enqueue(7, 3, true, tagged('C')), EnqueueResult::Queued);
        EXPECT_EQ(tagOf(q.take(id(0), true)), 'A');
        EXPECT_EQ(tagOf(q.take(id(1), true)), 'B');
        EXPECT_EQ(q.take((c.first - 1) & nanoMsgIDMask, true), nullptr) << "an older poll";
        EXPECT_EQ(tagOf(q.take(id(2), true)), 'C');
        EXPECT_EQ(q.lastSeenMsgid(), id(2));
    }
}

TEST(TransportMessageQueue, EntryStorageIsRenewedOnlyAfterMoreThan1000Enqueues) {
    for (std::uint32_t count : {1000u, 1001u}) {
        SCOPED_TRACE(count);
        TransportMessageQueue q;
        for (std::uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(q.enqueue(7, i, true, tagged('A')), EnqueueResult::Queued);
            q.popFront();
        }
        EXPECT_EQ(q.take(1, true), nullptr);
        // At exactly 1000 enqueues the counter still stands at 1000; one more leads to a renewal,
        // which sets it back to 0.
        EXPECT_EQ(q.enqueueCounter(), count > 1000 ? 0u : count);
        // Nothing is lost by the renewal.
        ASSERT_EQ(q.enqueue(7, 0, true, tagged('B')), EnqueueResult::Queued);
        // The pair (7, 0) was used in the loop and must not be remembered as queued. Poll id 1 was
        // already seen by the take above; an equal id still returns the front.
        EXPECT_EQ(tagOf(q.take(1, false)), 'B');
    }
}

// The limits are a count and a number of bytes, and reaching either exactly is allowed. The
// duplicate is tried while the queue is already full, so the duplicate check must win over the
// full one.
TEST(TransportMessageQueue, FullIsToldApartFromDuplicateByCountAndBytes) {
    TransportMessageQueue byCount(TransportMessageQueue::Limits{2, 1000});
    ASSERT_EQ(byCount.enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    ASSERT_EQ(byCount.enqueue(7, 2, true, tagged('B')), EnqueueResult::Queued);
    EXPECT_EQ(byCount.enqueue(7, 2, true, tagged('B')), EnqueueResult::Duplicate);
    EXPECT_EQ(byCount.enqueue(7, 3, true, tagged('C')), EnqueueResult::Full);
    byCount.popFront();
    EXPECT_EQ(byCount.enqueue(7, 3, true, tagged('C')), EnqueueResult::Queued);

    TransportMessageQueue byBytes(TransportMessageQueue::Limits{100, 10});
    ASSERT_EQ(byBytes.enqueue(7, 1, true, tagged('A', 6)), EnqueueResult::Queued);
    // 6 + 5 = 11 bytes would pass the limit of 10, whereas 6 + 4 = 10 just fits. Popping A later
    // leaves 4, and 4 + 5 = 9 has room.
    EXPECT_EQ(byBytes.enqueue(7, 2, true, tagged('B', 5)), EnqueueResult::Full);
    EXPECT_EQ(byBytes.enqueue(7, 3, true, tagged('C', 4)), EnqueueResult::Queued);
    EXPECT_EQ(byBytes.bytes(), 10u);
    EXPECT_EQ(byBytes.enqueue(7, 4, true, tagged('D', 11)), EnqueueResult::Full);
    byBytes.popFront();
    EXPECT_EQ(byBytes.enqueue(7, 2, true, tagged('B', 5)), EnqueueResult::Queued);
}

TEST(TransportMessageQueue, TakeHandsOutTheSameMessageWithoutCopies) {
    TransportMessageQueue q;
    ASSERT_EQ(q.enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    // Both returned pointers live until the end of the statement, so equal addresses mean one
    // shared message and not reused memory.
    EXPECT_EQ(q.take(1, false).get(), q.take(1, false).get());
}

TEST(ExchangeTransportQueues, CreateFindAllAndRemove) {
    ExchangeTransportQueues queues;
    EXPECT_EQ(queues.find(256), nullptr);
    EXPECT_TRUE(queues.create(256));
    ASSERT_EQ(queues.find(256)->enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    EXPECT_FALSE(queues.create(256));
    EXPECT_EQ(queues.find(256)->size(), 1u) << "the existing queue keeps its messages";
    EXPECT_TRUE(queues.create(257));
    std::set<std::uint32_t> ids;
    for (auto& [id, q] : queues.all()) {
        ids.insert(id);
        EXPECT_NE(q, nullptr);
    }
    EXPECT_EQ(ids, (std::set<std::uint32_t>{256, 257}));
    auto removed = queues.remove(256);
    ASSERT_NE(removed, nullptr);
    // The remover is left as the only owner, and the queue still has its message for it to deal
    // with.
    EXPECT_EQ(removed->referenceCount(), 1);
    EXPECT_EQ(removed->size(), 1u);
    EXPECT_EQ(queues.find(256), nullptr);
    EXPECT_EQ(queues.remove(256), nullptr);
    EXPECT_EQ(queues.remove(999), nullptr);
}

// A removal takes the queue out of the table first and then waits for its references. That is why
// find and a second remove see nothing while the first remover is still blocked.
TEST(ExchangeTransportQueues, RemoveWaitsForOtherReferencesAndASecondRemoverGetsNothing) {
    ExchangeTransportQueues queues;
    ASSERT_TRUE(queues.create(256));
    QueueRef held = queues.find(256);
    QueueRef held2 = queues.find(256);
    auto remover = std::async(std::launch::async, [&] { return queues.remove(256); });
    // Another thread's find sees the queue gone while the remover waits.
    while (queues.find(256) != nullptr) std::this_thread::yield();
    EXPECT_EQ(queues.remove(256), nullptr);
    EXPECT_EQ(remover.wait_for(50ms), std::future_status::timeout);
    // The held queue still works.
    EXPECT_EQ(held->enqueue(7, 1, true, tagged('A')), EnqueueResult::Queued);
    // Releasing one of two references isn't enough; the remover must go on waiting until the
    // second is gone.
    held.reset();
    EXPECT_EQ(remover.wait_for(50ms), std::future_status::timeout);
    held2.reset();
    auto removed = remover.get();
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->size(), 1u);
}

TEST(ExchangeTransportQueues, ConcurrentRemoversOfOneQueueOneGetsIt) {
    // Repeated because the timing differs each round: the reference may be dropped before, between
    // or after the two removals. Whichever comes first gets the queue, and the other gets null.
    for (int round = 0; round < 50; ++round) {
        ExchangeTransportQueues queues;
        ASSERT_TRUE(queues.create(256));
        QueueRef held = queues.find(256);
        auto a = std::async(std::launch::async, [&] { return queues.remove(256); });
        auto b = std::async(std::launch::async, [&] { return queues.remove(256); });
        held.reset();
        const int got = (a.get() != nullptr) + (b.get() != nullptr);
        EXPECT_EQ(got, 1);
    }
}

// Producers enqueue, a poller takes with rising ids, a finder holds and lets
// go, and at the end a remover takes the queue: every message comes out once.
TEST(ExchangeTransportQueues, ThreadsEnqueueTakeFindAndRemoveLosingNothing) {
    constexpr std::uint32_t perProducer = 2000;
    ExchangeTransportQueues queues;
    ASSERT_TRUE(queues.create(256));
    std::atomic<bool> producing{true};
    std::vector<std::thread> producers;
    for (std::uint32_t p = 1; p <= 3; ++p)
        producers.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < perProducer; ++i) {
                // Producer number and both bytes of the counter make each body unique: i = 300
                // gives 1 and 44. The set below can therefore spot a message delivered twice.
                Bytes body{std::uint8_t(p), std::uint8_t(i >> 8), std::uint8_t(i)};
                auto q = queues.find(256);
                ASSERT_NE(q, nullptr);
                ASSERT_EQ(q->enqueue(p, i, true, messageOf(body)), EnqueueResult::Queued);
            }
        });
    std::thread finder([&] {
        while (producing) {
            auto q = queues.find(256);
            auto all = queues.all();
            (void)q;
        }
    });
    std::set<Bytes> received;
    std::uint32_t poll = 0x7ffffff0;  // wraps on the way
    auto q = queues.find(256);
    while (received.size() < 3 * perProducer) {
        // Every poll uses a new, higher id, so it removes the message delivered by the one before.
        // Polls that find the queue empty just go round again.
        poll = (poll + 1) & nanoMsgIDMask;
        if (auto m = q->take(poll, true)) {
            EXPECT_TRUE(received.insert(m->toVector()).second) << "a duplicate";
        }
    }
    for (auto& t : producers) t.join();
    producing = false;
    finder.join();
    // This thread's own reference has to go first: remove waits for all others and would otherwise
    // never return.
    q.reset();
    auto removed = queues.remove(256);
    ASSERT_NE(removed, nullptr);
    // The last message received is still at the front, marked as delivered. One more poll with a
    // higher id removes it and must find nothing behind it.
    EXPECT_EQ(removed->take((poll + 1) & nanoMsgIDMask, true), nullptr);
    EXPECT_EQ(received.size(), 3 * perProducer);
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
