/*
 * Races eight threads to the singleton's first use, then checks that one construction served them
 * all.
 */
#include "vy/soa/common/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vy::soa::common {
namespace {

std::atomic<int> gConstructions{0};

class Counted : public Singleton<Counted> {
public:
    Counted() { ++gConstructions; }
    int value = 0;
};

TEST(Singleton, ConcurrentFirstCallersShareOneInstanceBuiltOnce) {
    std::vector<std::thread> threads;
    // Sized up front, so each thread writes its own element without a lock or a reallocation.
    std::vector<Counted*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &Counted::GetInstance(); });
    }
    for (auto& t : threads) t.join();
    // Must precede own below, whose constructor raises the count to 2.
    EXPECT_EQ(gConstructions.load(), 1);
    for (Counted* p : seen) EXPECT_EQ(p, seen.front());
    // A private instance is a different object.
    Counted own;
    EXPECT_NE(&own, &Counted::GetInstance());
}

}  // namespace
}  // namespace vy::soa::common
