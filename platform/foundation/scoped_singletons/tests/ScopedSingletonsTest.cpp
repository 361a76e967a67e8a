/*
 * Checks a store of singletons keyed by id whose objects end with a ProcessContext or, for the
 * thisthread calls, with their thread. Each test hands over Counted objects and then compares the
 * live count and the stored pointer, so a leaked or doubly kept object shows up as a wrong number.
 * The fixture supplies a zeroed count and an id for each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/usm/scoped_singletons.h"

namespace foundation::usm {
namespace {

// Atomic because the tests create and destroy Counted objects on several threads.
std::atomic<int> alive{0};

struct Counted {
    explicit Counted(int v = 0) : value(v) { ++alive; }
    ~Counted() { --alive; }
    int value;
};

class ScopedSingletons : public ::testing::Test {
protected:
    // A per-thread object can outlive the test that made it, so the count is reset rather than
    // assumed to be zero.
    void SetUp() override { alive = 0; }
    const std::size_t id = getNextID();
};

TEST_F(ScopedSingletons, EightConcurrentCallersKeepOneObjectAndFreeTheOthers) {
    ProcessContext context;
    std::atomic<bool> go{false};
    std::vector<void*> got(8);
    std::vector<std::thread> threads;
    // The threads spin on go so that their calls overlap. Each writes its own element of got, and
    // the joins come before the reads.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            got[i] = findOrInsert(id, own(new Counted(i)));
        });
    go = true;
    for (auto& t : threads) t.join();
    for (void* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(find(id), got[0]);
}

TEST_F(ScopedSingletons, InstancesEndWithTheirContext) {
    {
        ProcessContext context;
        EXPECT_TRUE(isRequiredContextActive());
        EXPECT_EQ(find(id), nullptr);
        insert(id, own(new Counted(1)));
        const std::size_t other = getNextID();
        findOrInsert(other, own(new Counted(2)));
        EXPECT_EQ(alive, 2);
        // The refused object is freed too: the count goes from 2 to 3 and back to 2, and value 1
        // stays stored.
        EXPECT_THROW(insert(id, own(new Counted(3))), std::logic_error);
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(static_cast<Counted*>(find(id))->value, 1);
        EXPECT_THROW(ProcessContext second, std::logic_error);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_FALSE(isRequiredContextActive());
    EXPECT_EQ(find(id), nullptr);

    // The same id works again in a new context and yields the new object, value 4.
    ProcessContext again;
    auto* fresh = static_cast<Counted*>(findOrInsert(id, own(new Counted(4))));
    EXPECT_EQ(fresh->value, 4);
}

TEST_F(ScopedSingletons, AStoreWithoutContextIsRefusedAndTheObjectFreed) {
    ASSERT_FALSE(isRequiredContextActive());
    EXPECT_THROW(findOrInsert(id, own(new Counted)), std::logic_error);
    EXPECT_THROW(insert(id, own(new Counted)), std::logic_error);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(find(id), nullptr);
}

TEST_F(ScopedSingletons, PerThreadInstancesDifferAndEndWithTheirThread) {
    void* mine = thisthread::findOrInsert(id, own(new Counted(1)));
    EXPECT_EQ(thisthread::findOrInsert(id, own(new Counted(2))), mine);
    void* theirs = nullptr;
    int aliveInThread = 0;
    // The count is sampled inside the thread, where objects 1 and 3 live; after the join only
    // object 1 is left.
    std::thread t([&] {
        theirs = thisthread::findOrInsert(id, own(new Counted(3)));
        aliveInThread = alive;
    });
    t.join();
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(aliveInThread, 2);
    EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace foundation::usm
