/*
 * Checks the in-memory capture that can take the place of the sync log's files, and the one-shot
 * abort failpoint. Capture cases install a capture on the process-wide log, send records through
 * the free logging functions, then flush or uninstall before reading what arrived. The installed
 * capture, the flush count and the armed failpoint are shared by the whole process, so each case
 * has to leave nothing behind for the next.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "settings/synclog/SettingsSyncLog.h"
#include "settings/synclog/testhelp.h"

namespace settings::synclog::test {
namespace {

namespace th = settings::synclog::testhelp;

class CaptureHook : public ::testing::Test {
protected:
    // Runs even when an assertion ends the case early. Some cases have already uninstalled, so a
    // second call must do no harm.
    void TearDown() override { th::uninstallCaptureForTest(); }
    SettingsSyncLog& log() { return *SettingsSyncLog::instance(); }
};

TEST_F(CaptureHook, ReceivesExactlyTheLoggedRecordsWithoutABeginRecord) {
    auto capture = th::installCaptureForTest();
    ASSERT_TRUE(capture);
    EXPECT_TRUE(isLogging());
    logReceipt(SyncFunction::FindOutOfSyncSettings, SyncAction::Compare, SyncResult::Entry, "first");
    logRecordOf(SyncFunction::SetSyncedSettings, SyncAction::CloudApply, SyncResult::Ok, u"editor.font", "second");
    // Records arrive through a queue; reading without this wait could miss some.
    log().flush();
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, SyncFunction::FindOutOfSyncSettings);
    EXPECT_EQ(records[0].action, SyncAction::Compare);
    EXPECT_EQ(records[0].result, SyncResult::Entry);
    EXPECT_TRUE(records[0].subject.empty());
    EXPECT_EQ(records[0].detail, "first");
    EXPECT_EQ(records[1].subject, u"editor.font");
    EXPECT_EQ(records[1].detail, "second");
    capture->clear();
    EXPECT_TRUE(capture->records().empty());
}

TEST_F(CaptureHook, UninstallDeliversPendingRecordsAndLeavesTheLogInactive) {
    auto capture = th::installCaptureForTest();
    ASSERT_TRUE(capture);
    for (int i = 0; i < 100; ++i)
        logReceipt(SyncFunction::OnPersonalValueSet, SyncAction::None, SyncResult::Ok, std::to_string(i));
    // Uninstalling delivers the queue first. The test's own pointer keeps the capture readable
    // afterwards.
    th::uninstallCaptureForTest();
    const auto records = capture->records();
    ASSERT_EQ(records.size(), 100u);
    EXPECT_EQ(records.back().detail, "99");
    EXPECT_FALSE(isLogging());
    logReceipt(SyncFunction::OnPersonalValueSet, SyncAction::None, SyncResult::Ok, "after");
    log().flush();
    EXPECT_EQ(capture->records().size(), 100u);
}

// Whether the worker falls behind is up to the machine; what it could not
// keep is always accounted for.
TEST_F(CaptureHook, AnOverflowingBurstAccountsForEveryLostRecord) {
    auto capture = th::installCaptureForTest();
    ASSERT_TRUE(capture);
    for (int i = 0; i < 10000; ++i)
        logReceipt(SyncFunction::OnPersonalValueSet, SyncAction::None, SyncResult::Ok, std::to_string(i));
    th::uninstallCaptureForTest();
    const auto records = capture->records();
    std::size_t dropped = 0;
    std::size_t plain = 0;
    for (const auto& r : records) {
        if (r.function == SyncFunction::Logger) {
            EXPECT_EQ(r.result, SyncResult::Dropped);
            // Takes the number behind the equals sign, so dropped=25 adds 25. A long burst may
            // give several such notices.
            dropped += std::stoul(r.detail.substr(r.detail.find('=') + 1));
        } else {
            ++plain;
        }
    }
    EXPECT_EQ(plain + dropped, 10000u);
    // Overflow discards the oldest records, so the newest one survives.
    EXPECT_EQ(records.back().detail, "9999");
}

TEST_F(CaptureHook, ActivationIsIgnoredWhileACaptureIsInstalled) {
    auto capture = th::installCaptureForTest();
    ASSERT_TRUE(capture);
    log().activate(fl::filesystem::basic_path(u"/nonexistent/synclog-test"), "R1");
    logReceipt(SyncFunction::OptIn, SyncAction::None, SyncResult::Ok, "x");
    log().flush();
    // One record shows that the capture still receives and that the activation added no Begin
    // record.
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].detail, "x");
}

TEST(FlushCount, GrowsWithEveryFlushWithOrWithoutAWriter) {
    auto& log = *SettingsSyncLog::instance();
    // Other tests flush the same instance, so only the growth can be checked.
    const auto before = log.flushCallCountForTest();
    log.flush();
    EXPECT_EQ(log.flushCallCountForTest(), before + 1);
    auto capture = th::installCaptureForTest();
    log.flush();
    log.flush();
    th::uninstallCaptureForTest();
    EXPECT_EQ(log.flushCallCountForTest(), before + 3);
}

// Two arbitrary different numbers serve as sites; neither may equal None.
TEST(AbortFailpoint, AnArmedSiteFiresOnceAndNoOtherSiteFires) {
    const auto armed = static_cast<th::AbortSite>(3);
    const auto other = static_cast<th::AbortSite>(4);
    EXPECT_NO_THROW(th::throwIfAbortFailpointEnabled(th::AbortSite::None));
    th::enableAbortFailpointForTest(armed);
    // Asking at another site must not disarm the armed one.
    EXPECT_NO_THROW(th::throwIfAbortFailpointEnabled(other));
    EXPECT_NO_THROW(th::throwIfAbortFailpointEnabled(th::AbortSite::None));
    try {
        th::throwIfAbortFailpointEnabled(armed);
        ADD_FAILURE() << "the armed site did not fire";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "settings sync-abort failpoint");
    }
    // Firing has disarmed the site.
    EXPECT_NO_THROW(th::throwIfAbortFailpointEnabled(armed));
}

}  // namespace
}  // namespace settings::synclog::test
