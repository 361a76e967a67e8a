// The one test that waits the full time a client has to answer.
#include <chrono>

#include "EngagementFixture.h"

namespace notifications::test {
namespace {

using DarkThemeEngagement = EngagementTest<DarkTheme>;

TEST_F(DarkThemeEngagement, NoAnswerGivesAnEmptyListAfterThirtySeconds) {
    auto p = make();
    reach(*p, "new");
    client_.answerWith(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(p->getNotifications({"t"}).empty());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(30));
    EXPECT_LT(waited, std::chrono::seconds(40));
    EXPECT_EQ(p->state(), "new");
    EXPECT_TRUE(recorded(DarkTheme::negative));
}

}  // namespace
}  // namespace notifications::test
