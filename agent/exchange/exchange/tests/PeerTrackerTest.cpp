/*
 * Checks the record of message ids kept for each peer, and the comparison of ids that wrap in a
 * 31-bit space. Recording an id puts it in flight; acknowledging one removes the ids before it,
 * keeps that id itself if in flight, and sets a mark there. The oldest unacknowledged id comes
 * from the ids in flight, or from the mark when there are none, while the test for a stale id
 * looks at the mark alone. Forgetting a peer clears its ids but leaves the mark, and dropping it
 * clears both.
 */
#include "PeerTracker.h"

#include <gtest/gtest.h>

#include "SerialNumber.h"

namespace agent::nanomsgexchange::test {
namespace {

TEST(PeerTracker, OldestUnackedFollowsInFlightIdsThenTheMark) {
    PeerTracker tracker;
    EXPECT_EQ(tracker.oldestUnacked(7), 0u);
    EXPECT_FALSE(tracker.isBeforeOldest(7, 0));
    ASSERT_TRUE(tracker.record(7, 9));
    ASSERT_TRUE(tracker.record(7, 5));
    EXPECT_EQ(tracker.oldestUnacked(7), 5u);
    tracker.acknowledge(7, 9);
    EXPECT_EQ(tracker.oldestUnacked(7), 9u);
    // Nothing is in flight after this, so the answer 10 is the mark, though 10 was never recorded.
    tracker.acknowledge(7, 10);
    EXPECT_EQ(tracker.oldestUnacked(7), 10u);
    EXPECT_EQ(tracker.inFlightCount(7), 0u);
    tracker.forget(7);
    EXPECT_EQ(tracker.oldestUnacked(7), 10u);
    EXPECT_TRUE(tracker.isBeforeOldest(7, 9));
    EXPECT_FALSE(tracker.isBeforeOldest(7, 10));
    EXPECT_EQ(tracker.oldestUnacked(8), 0u) << "peers are apart";
}

TEST(PeerTracker, RecordRefusesAnIdInFlight) {
    PeerTracker tracker;
    EXPECT_TRUE(tracker.record(7, 5));
    EXPECT_FALSE(tracker.record(7, 5));
    EXPECT_TRUE(tracker.record(8, 5));
    tracker.forget(7);
    EXPECT_TRUE(tracker.record(7, 5));
}

// The same steps on both sides of the wrap of the 31-bit id space.
TEST(PeerTracker, IdsAcrossTheWrapKeepTheirOrder) {
    struct Case {
        const char* name;
        std::uint32_t base;
    };
    for (auto c :
         {Case{"small ids", 5}, Case{"just before the wrap", nanoMsgIDMask - 2}, Case{"at the wrap", nanoMsgIDMask}}) {
        SCOPED_TRACE(c.name);
        // With a base of nanoMsgIDMask - 2, id(2) is the mask itself and id(3) is 0; with the mask
        // as base, id(1) is already 0.
        auto id = [&](std::uint32_t k) { return (c.base + k) & nanoMsgIDMask; };
        PeerTracker tracker;
        ASSERT_TRUE(tracker.record(7, id(4)));
        ASSERT_TRUE(tracker.record(7, id(0)));
        ASSERT_TRUE(tracker.record(7, id(2)));
        EXPECT_EQ(tracker.oldestUnacked(7), id(0));
        EXPECT_FALSE(tracker.record(7, id(2)));
        tracker.acknowledge(7, id(1));
        EXPECT_EQ(tracker.oldestUnacked(7), id(2));
        EXPECT_EQ(tracker.inFlightCount(7), 2u);
        EXPECT_TRUE(tracker.isBeforeOldest(7, id(0)));
        EXPECT_FALSE(tracker.isBeforeOldest(7, id(1))) << "not confirmed yet, though before the oldest in flight";
        EXPECT_FALSE(tracker.isBeforeOldest(7, id(3)));
        tracker.acknowledge(7, id(5));
        EXPECT_EQ(tracker.oldestUnacked(7), id(5));
        EXPECT_EQ(tracker.inFlightCount(7), 0u);
        EXPECT_TRUE(tracker.isBeforeOldest(7, id(4)));
        EXPECT_FALSE(tracker.isBeforeOldest(7, id(6)));
    }
}

TEST(PeerTracker, TheInFlightSetIsBoundedByDroppingItsOldestIds) {
    PeerTracker tracker(3);
    // Records mask - 1, mask, 0, 1 and 2 against a limit of 3, so the last two calls each push out
    // the oldest id.
    for (std::uint32_t k = 0; k < 5; ++k) ASSERT_TRUE(tracker.record(7, (nanoMsgIDMask - 1 + k) & nanoMsgIDMask));
    EXPECT_EQ(tracker.inFlightCount(7), 3u);
    // Kept: the three newest, 0, 1 and 2 after the wrap.
    EXPECT_EQ(tracker.oldestUnacked(7), 0u);
    // The dropped ones were queued: their resends stay refused.
    EXPECT_TRUE(tracker.isBeforeOldest(7, nanoMsgIDMask));
    EXPECT_FALSE(tracker.isBeforeOldest(7, 0));
}

TEST(PeerTracker, DropRemovesTheMarkToo) {
    PeerTracker tracker;
    ASSERT_TRUE(tracker.record(7, 5));
    // Sets the mark at 3 while 5 stays in flight. If only the ids were removed, the oldest would
    // then read 3 instead of 0.
    tracker.acknowledge(7, 3);
    tracker.drop(7);
    EXPECT_EQ(tracker.oldestUnacked(7), 0u);
    EXPECT_FALSE(tracker.hasMark(7));
    EXPECT_EQ(tracker.inFlightCount(7), 0u);
}

TEST(SerialNumber, OrdersAcrossTheWrap) {
    EXPECT_TRUE(serialLess(5, 9));
    EXPECT_FALSE(serialLess(9, 5));
    EXPECT_FALSE(serialLess(5, 5));
    EXPECT_TRUE(serialLess(nanoMsgIDMask, 0));
    EXPECT_TRUE(serialLess(nanoMsgIDMask - 1, 3));
    EXPECT_TRUE(serialGreater(3, nanoMsgIDMask - 1));
    // Ids exactly half the space apart are less in neither direction.
    EXPECT_FALSE(serialLess(0, nanoMsgIDHalf));
    EXPECT_FALSE(serialLess(nanoMsgIDHalf, 0));
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
