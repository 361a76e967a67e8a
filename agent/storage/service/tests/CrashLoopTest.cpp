// A writer killed with SIGKILL at random points leaves a file that is a
// prefix of what it wrote, at least as long as its last finished flush.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

std::uint8_t sequenceByte(std::uint64_t i) { return static_cast<std::uint8_t>(i * 131 + i / 7); }

std::uint64_t lastReported(const std::string& out) {
    std::uint64_t last = 0;
    std::istringstream lines(out);
    std::string line;
    // A line without its newline may be cut by the kill.
    while (std::getline(lines, line) && !lines.eof()) last = std::stoull(line);
    return last;
}

TEST(CrashLoop, KilledWriterLeavesAPrefixAtLeastAsLongAsItsLastFlush) {
    vy::testing::TempDir dir("crash");
    std::mt19937 random(20260101);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::size_t flushes = 1 + random() % 60;
        vy::testing::BackgroundProcess writer(
            {STORE_CRASH_WRITER, dir / "factory", dir / "user", std::to_string(random())});
        ASSERT_TRUE(vy::testing::waitFor([&] {
            const std::string out = writer.outSoFar();
            return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= flushes || !writer.running();
        })) << writer.errSoFar();
        ASSERT_TRUE(writer.running()) << writer.errSoFar();
        const auto result = writer.stop(9);
        ASSERT_TRUE(result.signaled) << result.err;
        const std::uint64_t reported = lastReported(result.out);
        const std::string content = vy::testing::readFile(dir / "user/crash/log.bin");
        ASSERT_GE(content.size(), reported);
        for (std::size_t i = 0; i < content.size(); ++i)
            ASSERT_EQ(static_cast<std::uint8_t>(content[i]), sequenceByte(i))
                << "byte " << i << " of " << content.size();
    }
}

}  // namespace
}  // namespace agent::persistentstorage::test
