/*
 * Checks the factory from outside: which concrete class each name gives, that near misses are
 * refused, and that a failure while making a publisher passes through unchanged. The failure is
 * scripted through the message service's test hooks, whose setting lies outside the factory and so
 * has to be reset.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connector/message_service/MessageService.h"
#include "notifications/DarkThemeNotificationPublisher.h"
#include "notifications/LocalNotificationPublisherFactory.h"
#include "notifications/OneDriveNotificationPublisher.h"
#include "notifications/SupportPackageUpgradeNotificationPublisher.h"

namespace notifications {
namespace {

using ::testing::ThrowsMessage;
namespace msgsvc = connector::message_service;

// The pointer form of dynamic_cast gives null for another class, and for an empty pointer too, so
// a true result proves both that an object was made and that it has the type P.
template <class P>
bool is(const std::unique_ptr<LocalNotificationPublisher>& p) {
    return dynamic_cast<P*>(p.get()) != nullptr;
}

TEST(Factory, TheThreeApplicationNames) {
    LocalNotificationPublisherFactory f;
    const epsnotificationclient::spi::ClientParameters params{{{"client", "centre"}}};
    EXPECT_TRUE(
        is<DarkThemeNotificationPublisher>(f.createLocalNotificationPublisher("darkthemenotification", params)));
    EXPECT_TRUE(is<OneDriveNotificationPublisher>(f.createLocalNotificationPublisher("onedrivenotification", {})));
    EXPECT_TRUE(
        is<SupportPackageUpgradeNotificationPublisher>(f.createLocalNotificationPublisher("addonsspkgupgrade", {})));
}

TEST(Factory, AnyOtherNameIsUnsupported) {
    LocalNotificationPublisherFactory f;
    // Near misses of valid names: empty, cut short, different case, a trailing space and one extra
    // letter. A prefix or case-blind comparison would let some of them through.
    for (const char* name : {"", "onedrive", "DarkThemeNotification", "darkthemenotification ", "addonsspkgupgrades"}) {
        SCOPED_TRACE(name);
        EXPECT_THAT([&] { (void)f.createLocalNotificationPublisher(name, {}); },
                    ThrowsMessage<std::runtime_error>("Unsupported application for Local Notification Publisher"));
    }
}

TEST(Factory, EngagementCreationFailuresReachTheCaller) {
    LocalNotificationPublisherFactory f;
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::Exception, "no bridge");
    EXPECT_THAT([&] { (void)f.createLocalNotificationPublisher("onedrivenotification", {}); },
                ThrowsMessage<std::runtime_error>("no bridge"));
    // The upgrade publisher needs no service to be made.
    EXPECT_NO_THROW((void)f.createLocalNotificationPublisher("addonsspkgupgrade", {}));
    msgsvc::testing::reset();
}

}  // namespace
}  // namespace notifications
