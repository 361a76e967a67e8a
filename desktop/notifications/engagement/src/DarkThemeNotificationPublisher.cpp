/*
 * Offers the dark theme notification by handing each step to EngagementOps together with the texts
 * in names. A request for notifications passes the topic and feature tests, then asks the client
 * through shouldShowDarkThemeNotification, which subscribes and publishes the question. The user's
 * answers change the stored setting through setSettingValue.
 */
#include "notifications/DarkThemeNotificationPublisher.h"

#include "EngagementOps.h"
#include "foundation/feature/Feature.h"
#include "foundation/log/function_trace_scope.h"

namespace notifications {
namespace {

// Filled by position, so the order must match the fields of EngagementNames; swapping two entries
// still compiles, as they all have the same type.
const detail::EngagementNames names{
    "darkThemeNotification",
    "/darkThemeNotification/shouldShowNotification",
    "/darkThemeNotification/shouldShowNotificationResponse",
    "\"darktheme\"",
    "DarkThemeNotification",
    "darkThemeNotificationTitle",
    "darkThemeNotificationMsg",
    "darkThemeNotificationUrl",
    "darktheme_notification",
    "Checking with client about dark theme notification",
    "Waiting for client response about dark theme notification",
    "Failed to get response from dark theme client",
    "DarkThemeNotification feature is disabled",
    "Dark theme notification created successfully",
};

// Built on first use and kept for the process, so the reference that a subscription handler holds
// stays valid.
const foundation::log::diagnostic_logger& channel() {
    static const foundation::log::diagnostic_logger c(
        "notifications::local_notification_publisher::dark_theme_notification");
    return c;
}

}  // namespace

// Blocks until the message service has been created. The client parameters are not used.
DarkThemeNotificationPublisher::DarkThemeNotificationPublisher(
    const std::optional<epsnotificationclient::spi::ClientParameters>&) {
    detail::EngagementOps::createService(*this, names);
}

// Takes a ready service instead of creating one; it must not be null, since asking the client
// dereferences it.
DarkThemeNotificationPublisher::DarkThemeNotificationPublisher(
    const std::optional<epsnotificationclient::spi::ClientParameters>&,
    std::shared_ptr<connector::message_service::MessageService> service)
    : messageService(std::move(service)) {}

DarkThemeNotificationPublisher::~DarkThemeNotificationPublisher() = default;

NotificationList DarkThemeNotificationPublisher::getNotifications(const std::set<std::string>& topics) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // Created by the first call and shared by all instances of the publisher.
    static const foundation::feature::Feature<foundation::feature::kProcessScope> feature("DarkThemeNotification");
    return detail::EngagementOps::notifications(*this, topics, feature, names, channel(),
                                                [this] { return shouldShowDarkThemeNotification(); });
}

// The id is not examined, because this publisher produces a single notification.
void DarkThemeNotificationPublisher::acknowledge(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::acknowledge(*this);
}

void DarkThemeNotificationPublisher::remove(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::mark(*this, "removed");
}

void DarkThemeNotificationPublisher::process(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::mark(*this, "processed");
}

std::string DarkThemeNotificationPublisher::getLocale() const { return detail::currentLocale(); }

bool DarkThemeNotificationPublisher::shouldShowDarkThemeNotification() {
    return detail::EngagementOps::ask(*this, names, channel());
}

std::shared_ptr<connector::message_service::Subscription> DarkThemeNotificationPublisher::subscribeToClientResponse() {
    return detail::EngagementOps::subscribe(*this, names, channel());
}

// EngagementOps calls this while holding responseMutex, so taking that mutex here would deadlock.
void DarkThemeNotificationPublisher::setSettingValue(const fl::ustring& value) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::setSetting(names, value, channel());
}

}  // namespace notifications
