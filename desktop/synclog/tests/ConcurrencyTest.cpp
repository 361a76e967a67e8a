#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "JournalFiles.h"
#include "settings/synclog/SettingsSyncLog.h"
#include "vy/testing/TempDir.h"

namespace settings::synclog::test {
namespace {

constexpr int kThreads = 8;
constexpr int kPerThread = 100000;

// A start line for the threads, and a second one after their first record.
class Barrier {
public:
    explicit Barrier(int parties) : parties_(parties) {}
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        const int generation = generation_;
        if (++arrived_ == parties_) {
            arrived_ = 0;
            ++generation_;
            changed_.notify_all();
            return;
        }
        changed_.wait(lock, [&] { return generation_ != generation; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    const int parties_;
    int arrived_ = 0;
    int generation_ = 0;
};

Record numbered(int thread, int n) {
    Record r;
    r.time = recordTimeNow();
    r.function = SyncFunction::OnPersonalValueSet;
    r.action = SyncAction::PersonalValueSetEvent;
    r.result = SyncResult::Emitted;
    r.detail = std::to_string(thread) + ":" + std::to_string(n);
    return r;
}

// Eight threads flood one log: the queue sheds the oldest records, and what
// reaches the files is one Begin record first, each thread's records in their
// order, and notices that account for every record lost.
TEST(Flood, OneBeginRecordFirstAndEveryLostRecordCounted) {
    vy::testing::TempDir folder("synclog");
    vy::testing::ScopedEnv files("QV_SETTINGS_SYNC_LOG_MAX_FILES", std::string("100000"));
    SettingsSyncLog log;
    log.activate(upath(folder.path()), "R2026b");
    Barrier start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arriveAndWait();
            log.log(numbered(t, 0));  // all eight race for the Begin record
            start.arriveAndWait();
            start.arriveAndWait();
            for (int n = 1; n < kPerThread; ++n) log.log(numbered(t, n));
        });
    }
    start.arriveAndWait();
    start.arriveAndWait();
    log.flush();  // the first records and the Begin record are written
    start.arriveAndWait();
    for (auto& t : threads) t.join();
    log.processShutdown();

    const auto lines = allLines(folder.path());
    ASSERT_FALSE(lines.empty());
    std::size_t begins = 0;
    std::uint64_t dropped = 0;
    std::uint64_t kept = 0;
    std::map<int, int> lastOf;
    bool inOrder = true;
    for (const auto& line : lines) {
        if (line.rfind("# ", 0) == 0) continue;
        const auto f = splitFields(line);
        if (f.at(3) == "session") {
            ++begins;
            continue;
        }
        if (f.at(3) == "logger") {
            EXPECT_EQ(f.at(5), "Dropped");
            dropped += std::stoull(f.at(6).substr(std::string("dropped=").size()));
            continue;
        }
        const auto colon = f.at(6).find(':');
        const int thread = std::stoi(f.at(6).substr(0, colon));
        const int n = std::stoi(f.at(6).substr(colon + 1));
        auto it = lastOf.find(thread);
        if (it != lastOf.end() && it->second >= n) inOrder = false;
        lastOf[thread] = n;
        ++kept;
    }
    EXPECT_EQ(begins, 1u);
    EXPECT_EQ(splitFields(lines[0]).at(5), "Begin");
    EXPECT_TRUE(inOrder) << "a thread's records kept their order";
    EXPECT_EQ(kept + dropped, static_cast<std::uint64_t>(kThreads) * kPerThread);
}

}  // namespace
}  // namespace settings::synclog::test
