/*
 * Checks what loggers print by running them in a child process and comparing its captured standard
 * output. The streams there are temporaries that end before the child returns, so their lines are
 * already written. The test that compares two loggers needs no output and runs in the test process
 * itself, where its context id stays registered.
 */
#include "ara/log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vy/testing/Process.h"

using vy::testing::runInChild;

TEST(AraLogConsole, StreamWritesOneLineWithContextAndLevel) {
    auto r = runInChild([] {
        auto& logger = ara::log::CreateLogger("LNXD", "Logger for tests", ara::log::LogLevel::kVerbose);
        logger.LogInfo() << std::string_view("pid:") << 42 << " ok";
        return 0;
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.out, "[LNXD] [info] pid:42 ok\n");
}

TEST(AraLogConsole, LevelsAboveThresholdAreDropped) {
    auto r = runInChild([] {
        auto& logger = ara::log::CreateLogger("TEST", "", ara::log::LogLevel::kInfo);
        // kDebug (5) lies past the threshold kInfo (4), while kError (2) below is within it.
        logger.LogDebug() << "hidden";
        logger.LogVerbose() << "hidden";
        logger.LogError() << "shown";
        return 0;
    });
    EXPECT_EQ(r.out, "[TEST] [error] shown\n");
}

TEST(AraLogConsole, SameContextIdGivesSameLoggerWithFirstLevel) {
    auto& a = ara::log::CreateLogger("SAME", "first", ara::log::LogLevel::kError);
    auto& b = ara::log::CreateLogger("SAME", "second", ara::log::LogLevel::kVerbose);
    EXPECT_EQ(&a, &b);
    // kInfo would be enabled had the second call raised the level to kVerbose.
    EXPECT_FALSE(b.IsEnabled(ara::log::LogLevel::kInfo));
}

TEST(AraLogConsole, ConcurrentLinesStayWhole) {
    auto r = runInChild([] {
        auto& logger = ara::log::CreateLogger("THRD", "", ara::log::LogLevel::kVerbose);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&logger] {
                for (int i = 0; i < 200; ++i) logger.LogInfo() << "abcdefghijklmnopqrstuvwxyz";
            });
        for (auto& t : threads) t.join();
        return 0;
    });
    size_t lines = 0;
    size_t pos = 0;
    while ((pos = r.out.find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    EXPECT_EQ(lines, 800u);
    // All lines are equal, so whole lines put this text at each multiple of its length; a line
    // split by another thread would break the match.
    std::string expected = "[THRD] [info] abcdefghijklmnopqrstuvwxyz\n";
    for (size_t i = 0; i + expected.size() <= r.out.size(); i += expected.size())
        ASSERT_EQ(r.out.compare(i, expected.size(), expected), 0) << "at " << i;
}
