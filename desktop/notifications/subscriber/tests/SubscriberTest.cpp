/*
 * Checks the subscriber by the order of what happens beneath it: a test subscriber supplies a test
 * factory, which builds recording publishers, and these write into one vector owned by the
 * fixture. Destructors write there too, so the tests can tell when a publisher is replaced. Log
 * output is checked through a capture sink, and one test runs the real factory with a message
 * subscription and the upgrade flag.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "connector/message_service/MessageService.h"
#include "foundation/log/DiagnosticLogger.h"
#include "install/spkg_upgrade/SpkgUpgradePrechecks.h"
#include "install/spkg_upgrade/TriggerSpkgUpgrade.h"
#include "notifications/LocalNotificationPublisherFactory.h"
#include "notifications/LocalNotificationSubscriber.h"

namespace notifications {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
namespace msgsvc = connector::message_service;

const char* const kChannel = "notifications::subscriber::LocalNotificationSubscriber";

// A publisher that writes down what reaches it.
class RecordingPublisher : public LocalNotificationPublisher {
public:
    // The vector is held by reference because the destructor still writes to it, so it must
    // outlive the publisher. Here it is a fixture member, while the subscribers are locals of the
    // test bodies.
    RecordingPublisher(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}
    ~RecordingPublisher() override { calls_.push_back(name_ + " destroyed"); }
    NotificationList getNotifications(const std::set<std::string>& topics) override {
        calls_.push_back(name_ + " get " + std::to_string(topics.size()));
        NotificationList list;
        // The publisher's name serves as the notification's id, so a test can tell from getId()
        // which publisher answered.
        list.emplace_back(nullptr, epsnotificationclient::spi::Notification(name_, "", "", "", "new", "", "", ""));
        return list;
    }
    void acknowledge(const std::string& id) override { calls_.push_back(name_ + " acknowledge " + id); }
    void remove(const std::string& id) override { calls_.push_back(name_ + " remove " + id); }
    void process(const std::string& id) override {
        // Throws before anything is recorded, so a failed call leaves no entry in calls_.
        if (id == "throw") throw std::logic_error("publisher failed");
        calls_.push_back(name_ + " process " + id);
    }

private:
    std::string name_;
    std::vector<std::string>& calls_;
};

// Names starting with "rec" give recording publishers, "int" throws an int;
// anything else goes to the real factory.
class TestFactory : public LocalNotificationPublisherFactory {
public:
    explicit TestFactory(std::vector<std::string>& calls) : calls_(calls) {}
    ~TestFactory() override { calls_.push_back("factory destroyed"); }
    std::unique_ptr<LocalNotificationPublisher> createLocalNotificationPublisher(
        const std::string& app, const std::optional<epsnotificationclient::spi::ClientParameters>& params) override {
        // Searching backwards from position 0 can match only at the start: "rec" and "rec1" match,
        // "unknown" does not.
        if (app.rfind("rec", 0) == 0) return std::make_unique<RecordingPublisher>(app, calls_);
        // An int does not derive from std::exception, so the catch in initialize does not stop it.
        if (app == "int") throw 42;
        return LocalNotificationPublisherFactory::createLocalNotificationPublisher(app, params);
    }

private:
    std::vector<std::string>& calls_;
};

class TestSubscriber : public LocalNotificationSubscriber {
public:
    explicit TestSubscriber(std::vector<std::string>& calls) : calls_(calls) {}
    std::unique_ptr<LocalNotificationPublisherFactory> getNotificationPublisherFactory() const override {
        return std::make_unique<TestFactory>(calls_);
    }

private:
    std::vector<std::string>& calls_;
};

class Subscriber : public ::testing::Test {
protected:
    // Both levels the subscriber logs at must be in the mask, or recorded() would find nothing.
    Subscriber() { foundation::log::setLevelMask(kChannel, 4 | 512); }
    ~Subscriber() override {
        // The mask and the ready flag are not part of the fixture and would otherwise carry over
        // into the next test.
        foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask);
        install::spkg_upgrade::testing::setReadyToTrigger(false);
    }
    // Channel, level and whole text must match in one record; other records in between do no harm.
    bool recorded(std::uint32_t level, const std::string& text) const {
        for (const auto& r : sink_.records())
            if (r.channel == kChannel && r.level == level && r.text == text) return true;
        return false;
    }
    foundation::log::CaptureSink sink_;
    std::vector<std::string> calls_;
};

TEST_F(Subscriber, EmptyUntilInitializedAndHarmless) {
    LocalNotificationSubscriber s;
    EXPECT_TRUE(s.getNotifications({"t"}).empty());
    s.acknowledge("x");
    s.remove("x");
    s.process("x");
}

TEST_F(Subscriber, UnknownNamesAreLoggedAndLeaveItEmpty) {
    for (const char* name : {"DarkThemeNotification", "", "onedrive"}) {
        SCOPED_TRACE(name);
        LocalNotificationSubscriber s;
        // The failure text is the same for each name, so a record left from the previous pass
        // would satisfy the second check.
        sink_.clear();
        s.initialize(name, std::nullopt);
        EXPECT_TRUE(recorded(4, std::string("Creating local notification publisher for application: ") + name));
        EXPECT_TRUE(recorded(512,
                             "Failed to create local notification publisher: Unsupported application for Local "
                             "Notification Publisher"));
        EXPECT_TRUE(s.getNotifications({"t"}).empty());
        s.acknowledge("x");
    }
}

TEST_F(Subscriber, ForwardsToItsPublisherAndReplacesItOnlyOnSuccess) {
    auto s = std::make_unique<TestSubscriber>(calls_);
    s->initialize("rec1", std::nullopt);
    // The factory is local to initialize and is gone when the call returns; the publisher it made
    // lives on.
    EXPECT_THAT(calls_, ElementsAre("factory destroyed"));
    calls_.clear();
    auto list = s->getNotifications({"a", "b"});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().second->getId(), "rec1");
    s->acknowledge("i1");
    s->remove("i2");
    s->process("i3");
    EXPECT_THROW(s->process("throw"), std::logic_error);
    // Four entries for five calls: the process call that threw recorded nothing.
    EXPECT_THAT(calls_, ElementsAre("rec1 get 2", "rec1 acknowledge i1", "rec1 remove i2", "rec1 process i3"));

    calls_.clear();
    s->initialize("unknown", std::nullopt);  // fails: keeps rec1
    s->process("p");
    EXPECT_THAT(calls_, ElementsAre("factory destroyed", "rec1 process p"));

    calls_.clear();
    s->initialize("rec2", std::nullopt);
    // The old publisher is destroyed by the assignment, while the factory is still in scope, hence
    // this order.
    EXPECT_THAT(calls_, ElementsAre("rec1 destroyed", "factory destroyed"));
    calls_.clear();
    s.reset();
    EXPECT_THAT(calls_, ElementsAre("rec2 destroyed"));
}

TEST_F(Subscriber, ExceptionsThatAreNotStandardPassThrough) {
    TestSubscriber s(calls_);
    s.initialize("rec", std::nullopt);
    EXPECT_THROW(s.initialize("int", std::nullopt), int);
    // Drops two "factory destroyed" entries, one from each initialize; the second was written
    // while the int unwound the stack.
    calls_.clear();
    s.acknowledge("still");
    EXPECT_THAT(calls_, ElementsAre("rec acknowledge still"));
}

TEST_F(Subscriber, TheUpgradePublisherIsReachedThroughTheRealFactory) {
    LocalNotificationSubscriber s;
    s.initialize("addonsspkgupgrade", std::nullopt);
    auto listener = msgsvc::createMessageService("listener", {}).getValidState()->getResult();
    std::mutex m;
    std::condition_variable cv;
    int heard = 0;
    // Declared after m, cv and heard, which the callback captures by reference, so it is destroyed
    // before them.
    auto sub = listener
                   ->subscribe("/addons/upgrade",
                               [&](const msgsvc::JsonMessage&) {
                                   std::lock_guard<std::mutex> lock(m);
                                   ++heard;
                                   cv.notify_all();
                               })
                   .getValidState()
                   ->getResult();
    s.process("SupportPackageUpgradeNotificationId");
    {
        std::unique_lock<std::mutex> lock(m);
        // The predicate also covers a message that arrived before the wait began, whose notify
        // nobody was waiting for.
        cv.wait(lock, [&] { return heard == 1; });
    }
    // Starting from "pending" proves that the "deleted" read below was written by remove.
    install::spkg_upgrade::testing::setUpgradeFlag("pending");
    s.remove("x");
    EXPECT_EQ(install::spkg_upgrade::testing::upgradeFlag(), "deleted");
    install::spkg_upgrade::testing::setReadyToTrigger(false);
    // A subscriber without a publisher would give an empty list too; the message and the flag
    // above show that this one has a publisher.
    EXPECT_TRUE(s.getNotifications({"t"}).empty());
}

}  // namespace
}  // namespace notifications
