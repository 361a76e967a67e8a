/*
 * Checks the shared connector, its query count and its file addresses.
 */
#include "connector/Connector.h"

#include <gtest/gtest.h>

TEST(BrowserConnector, CountsQueriesAndGivesFileAddresses) {
    auto c = connector::getConnector();
    EXPECT_EQ(c, connector::getConnector());
    // Other tests in the process may have raised the count, so only the difference is compared.
    const auto before = connector::queryCount();
    EXPECT_TRUE(c->isRunning());
    EXPECT_EQ(connector::queryCount(), before + 1);
    EXPECT_EQ(c->pathToUri(u"/a/b c.png"), "file:///a/b%20c.png");
    EXPECT_THROW((void)c->pathToUri(u""), std::invalid_argument);
}
