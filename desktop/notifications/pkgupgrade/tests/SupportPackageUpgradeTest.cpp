/*
 * Runs the upgrade publisher against the installer, catalogue, release and message-service test
 * hooks. The fixture sets up a ready upgrade with the flag "pending" and small catalogue texts,
 * and each test then changes one condition and looks at the list, the flag, the log records or the
 * published messages. These hooks and the locale are shared by the process, not held by the
 * fixture, so the destructor puts them back for the next test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <sys/stat.h>
#include <thread>

#include "connector/message_service/MessageService.h"
#include "fl/i18n/MessageCatalog.h"
#include "fl/i18n/QvLocale.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/release_info/ReleaseInfo.h"
#include "install/spkg_upgrade/SpkgUpgradePrechecks.h"
#include "install/spkg_upgrade/TriggerSpkgUpgrade.h"
#include "notifications/SupportPackageUpgradeNotificationPublisher.h"
#include "vy/testing/TempDir.h"

namespace notifications {
namespace {

namespace msgsvc = connector::message_service;
namespace upgrade = install::spkg_upgrade;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

const char* const kChannel = "notifications::local_notification_publisher::support_package_upgrade";

// The members are built before the constructor body runs, so the publisher exists before the
// catalogue is written. That works because it reads the catalogue and the flag only when it is
// called.
class SupportPackageUpgrade : public ::testing::Test {
protected:
    SupportPackageUpgrade() {
        ::mkdir((catalogs_ / "addon_installer").c_str(), 0755);
        // The doubled backslash puts a backslash and the letter n into the file, not a line break,
        // so the body stays one entry on one line. Its quotation marks are there to test escaping
        // in the JSON content.
        vy::testing::writeFile(catalogs_ / "addon_installer/addon_installer_resources.msgcat",
                               "upgradeFromPreviousButtonAction=Upgrade\n"
                               "upgradeFromPreviousTitle=Packages of {0} found\n"
                               "upgradeFromPreviousBody=Move the \"{0}\" packages\\nto this release\n");
        fl::i18n::MessageCatalog::setCatalogRoot(catalogs_.path());
        foundation::release_info::testing::setReleaseFamily("R2025b");
        upgrade::testing::setReadyToTrigger(true);
        upgrade::testing::setUpgradeFlag("pending");
        // Lets every level through, so that the level 4 records the tests look for reach the sink
        // whatever the default mask is.
        foundation::log::setLevelMask(kChannel, 0xFFFFFFFF);
    }
    ~SupportPackageUpgrade() override {
        msgsvc::testing::reset();
        upgrade::testing::setReadyToTrigger(false);
        upgrade::testing::setQueryFails(false);
        upgrade::testing::setFlagFails(false);
        fl::i18n::MessageCatalog::setCatalogRoot("");
        fl::i18n::QvLocale::setGlobal(fl::i18n::QvLocale());
        foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask);
    }

    SupportPackageUpgradeNotificationPublisher publisher_{std::nullopt};
    vy::testing::TempDir catalogs_{"catalogs"};
    foundation::log::CaptureSink sink_;
};

TEST_F(SupportPackageUpgrade, AReadyUpgradeGivesOneNotificationWhateverTheTopics) {
    // The messages locale names the language key in the content, so a value set here shows that
    // the key comes from the global locale.
    fl::i18n::QvLocale ja;
    ja.setName(fl::i18n::QvLocale::messages, "ja_JP");
    fl::i18n::QvLocale::setGlobal(ja);
    for (const std::set<std::string>& topics : {std::set<std::string>{}, {"a"}, {"a", "b"}}) {
        SCOPED_TRACE(topics.size());
        const NotificationList list = publisher_.getNotifications(topics);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().first, nullptr);
        const auto& n = *list.front().second;
        EXPECT_EQ(n.getId(), "SupportPackageUpgradeNotificationId");
        EXPECT_EQ(n.getTopic(), "qv/support_package_upgrade");
        EXPECT_EQ(n.getStatus(), "new");
        // In the content {0} has become R2025b in both title and body, the quotation marks of the
        // body are escaped, and its line break appears as the JSON escape of backslash and n.
        EXPECT_EQ(n.getContent(),
                  "{\"version\": \"1.0\",\"auto-display\":true,\"ja_JP\":{\"user-message\":\"Move the \\\"R2025b\\\" "
                  "packages\\nto this release\",\"button-label\":\"Upgrade\",\"message-title\":\"Packages of R2025b "
                  "found\"}}");
    }
    EXPECT_THAT(sink_.texts(kChannel), ::testing::Contains("Support Package Upgrade Notification is ready"));
}

TEST_F(SupportPackageUpgrade, NoUpgradeReadyGivesNothingAndWritesNoRecord) {
    upgrade::testing::setReadyToTrigger(false);
    EXPECT_TRUE(publisher_.getNotifications({"t"}).empty());
    for (const auto& r : sink_.records()) EXPECT_THAT(r.text, ::testing::Not(HasSubstr("is ready")));
}

// The comparison is exact: "READ" and the empty flag count as new. "deleted" does too, and the
// notification is still listed.
TEST_F(SupportPackageUpgrade, StatusIsReadOnlyForTheFlagRead) {
    struct Case {
        const char* flag;
        const char* status;
    } cases[] = {{"read", "read"}, {"deleted", "new"}, {"pending", "new"}, {"READ", "new"}, {"", "new"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag);
        upgrade::testing::setUpgradeFlag(c.flag);
        const auto list = publisher_.getNotifications({});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().second->getStatus(), c.status);
    }
}

TEST_F(SupportPackageUpgrade, FlagTransitions) {
    struct Case {
        const char* before;
        // A pointer to member lets one loop run both actions; each row gives the flag before, the
        // action and the flag after.
        void (SupportPackageUpgradeNotificationPublisher::*action)(const std::string&);
        const char* after;
    } cases[] = {
        {"pending", &SupportPackageUpgradeNotificationPublisher::acknowledge, "read"},
        {"read", &SupportPackageUpgradeNotificationPublisher::acknowledge, "read"},
        {"deleted", &SupportPackageUpgradeNotificationPublisher::acknowledge, "deleted"},
        {"pending", &SupportPackageUpgradeNotificationPublisher::remove, "deleted"},
        {"read", &SupportPackageUpgradeNotificationPublisher::remove, "deleted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        upgrade::testing::setUpgradeFlag(c.before);
        // Drops the records of earlier rows, which logged the same id, so the check below can only
        // be met by this row's call.
        sink_.clear();
        (publisher_.*c.action)("the-id");
        EXPECT_EQ(upgrade::testing::upgradeFlag(), c.after);
        EXPECT_THAT(sink_.texts(kChannel), ::testing::Contains("the-id"));
    }
    // The order matters: a remove followed by an acknowledge has to leave "deleted", while the
    // table above tries each action alone.
    upgrade::testing::setUpgradeFlag("pending");
    publisher_.remove("x");
    publisher_.acknowledge("x");
    EXPECT_EQ(upgrade::testing::upgradeFlag(), "deleted");
    // The flag's value alone would not reveal a write of the same value, so the number of writes
    // is compared as well: neither processing nor listing may add one.
    const int writes = upgrade::testing::writeCount();
    publisher_.process("x");
    (void)publisher_.getNotifications({});
    EXPECT_EQ(upgrade::testing::writeCount(), writes);
    EXPECT_EQ(upgrade::testing::upgradeFlag(), "deleted");
}

// Threads with odd numbers remove and those with even numbers acknowledge, which gives 200 calls
// of each kind. Each thread has its own publisher, so only a lock shared between instances can
// keep an acknowledge from reading "pending", being overtaken by a remove, and then writing "read"
// over "deleted".
TEST_F(SupportPackageUpgrade, ConcurrentActionsOfManyInstancesEndInAKnownFlag) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            SupportPackageUpgradeNotificationPublisher p(std::nullopt);
            for (int k = 0; k < 50; ++k) (i % 2 ? p.remove("x") : p.acknowledge("x"));
        });
    for (auto& t : threads) t.join();
    // Once any remove ran, no acknowledge can bring "read" back.
    EXPECT_EQ(upgrade::testing::upgradeFlag(), "deleted");
}

TEST_F(SupportPackageUpgrade, ProcessPublishesOneEmptyMessageWithoutWaiting) {
    auto listener = msgsvc::createMessageService("listener", {}).getValidState()->getResult();
    // Declared before the subscription, so that the mutex, the condition variable and the vector
    // are destroyed after it; its handler refers to all three.
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> seen;  // whether each message was empty
    auto sub = listener
                   ->subscribe("/addons/upgrade",
                               [&](const msgsvc::JsonMessage& msg) {
                                   std::lock_guard<std::mutex> lock(m);
                                   seen.push_back(msg.empty());
                                   cv.notify_all();
                               })
                   .getValidState()
                   ->getResult();
    // The check compares with this starting count instead of expecting 1, so messages counted
    // earlier on the topic do no harm.
    const auto before = msgsvc::testing::publishedCount("/addons/upgrade");
    // Held: the delivery has not happened when process returns.
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Publish, msgsvc::testing::Outcome::Held);
    publisher_.process("x");
    EXPECT_EQ(msgsvc::testing::publishedCount("/addons/upgrade"), before + 1);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_TRUE(seen.empty());
    }
    msgsvc::testing::releaseHeld();
    std::unique_lock<std::mutex> lock(m);
    // The predicate is tested before sleeping, so a delivery that finished between the release and
    // this line is not missed.
    cv.wait(lock, [&] { return !seen.empty(); });
    // Exactly one element with the value true: one message arrived by now, and it was empty.
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(SupportPackageUpgrade, ProcessFailuresOfTheMessageService) {
    // Two different ways to fail: without a state the publisher's own check throws its text, while
    // a cancelled creation has a state and throws from getting the result.
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::NoState);
    EXPECT_THAT([&] { publisher_.process("x"); }, ThrowsMessage<std::runtime_error>("Future state isn't valid!"));
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::Cancelled);
    EXPECT_THAT([&] { publisher_.process("x"); }, ThrowsMessage<std::runtime_error>("Future has been cancelled."));
    // A failed publish is not learnt of.
    msgsvc::testing::reset();
    // The publisher discards the future of the publish, so an exception stored there has nowhere
    // to surface.
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Publish, msgsvc::testing::Outcome::Exception);
    EXPECT_NO_THROW(publisher_.process("x"));
}

TEST_F(SupportPackageUpgrade, OutsideFailuresPropagateAndReleaseTheFlagLock) {
    // The failures are set up one after another along the path of getNotifications: first the
    // readiness query, then the flag, which is read for the status, and last the catalogue. Each
    // earlier one is switched off again so that the next can be reached.
    upgrade::testing::setQueryFails(true);
    EXPECT_THROW(publisher_.getNotifications({}), std::runtime_error);
    upgrade::testing::setQueryFails(false);
    upgrade::testing::setFlagFails(true);
    // The exception leaves while the flag mutex is held, and unwinding releases it through the
    // lock guard. The remove on the next line already depends on that.
    EXPECT_THROW(publisher_.acknowledge("x"), std::runtime_error);
    EXPECT_THROW(publisher_.remove("x"), std::runtime_error);
    EXPECT_THROW(publisher_.getNotifications({}), std::runtime_error);
    upgrade::testing::setFlagFails(false);
    publisher_.remove("x");  // would hang on a lock left held
    EXPECT_EQ(upgrade::testing::upgradeFlag(), "deleted");
    fl::i18n::MessageCatalog::setCatalogRoot("/nonexistent");
    EXPECT_THROW(publisher_.getNotifications({}), fl::i18n::CatalogError);
    // The latest record has to come from the listing that just failed: the trace scope writes its
    // closing record, marked as a throw, while the exception unwinds.
    const auto records = sink_.records();
    ASSERT_FALSE(records.empty());
    EXPECT_THAT(records.back().text, HasSubstr("getNotifications"));
    EXPECT_THAT(records.back().text, HasSubstr(" [throw]"));
}

// A derived publisher supplies its own installer objects.
class Substituted : public SupportPackageUpgradeNotificationPublisher {
public:
    using SupportPackageUpgradeNotificationPublisher::SupportPackageUpgradeNotificationPublisher;
    // Overrides only the readiness query, which is all that getNotifications asks of this object.
    struct NeverReady : upgrade::TriggerSpkgUpgrade {
        bool isReadytoTrigger() const override { return false; }
    };
    std::shared_ptr<upgrade::TriggerSpkgUpgrade> getSpkgUpgrade() const override {
        return std::make_shared<NeverReady>();
    }
};

// The fixture has made the installer report a ready upgrade, so an empty list can only come from
// the overriding getter being called through virtual dispatch.
TEST_F(SupportPackageUpgrade, DerivedClassesMaySubstituteTheInstallerObjects) {
    Substituted p(std::nullopt);
    EXPECT_TRUE(p.getNotifications({}).empty());
}

}  // namespace
}  // namespace notifications
