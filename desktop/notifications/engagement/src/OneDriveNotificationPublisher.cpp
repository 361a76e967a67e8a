/*
 * Offers the OneDrive notification, with the algorithms of EngagementOps working on this object's
 * members and on the texts in names. getNotifications ends up in shouldShowOneDriveNotification,
 * which holds a subscription from subscribeToClientResponse while it waits for the client. User
 * reactions end in setSettingValue, which writes the setting named in names.
 */
#include "notifications/OneDriveNotificationPublisher.h"

#include "EngagementOps.h"
#include "foundation/feature/Feature.h"
#include "foundation/log/function_trace_scope.h"

namespace notifications {
namespace {

// The entries are matched to the fields of EngagementNames by order alone. The question carries
// its own quotes because it is sent as JSON text.
const detail::EngagementNames names{
    "oneDriveNotification",
    "/oneDriveNotification/shouldShowNotification",
    "/oneDriveNotification/shouldShowNotificationResponse",
    "\"onedrive\"",
    "OneDriveNotification",
    "oneDriveNotificationTitle",
    "oneDriveNotificationMsg",
    "oneDriveNotificationUrl",
    "onedrive_notification",
    "Checking with client about one drive notification",
    "Waiting for client response about one drive notification",
    "Failed to get response from client",
    "OneDriveNotification feature is disabled",
    "OneDrive notification created successfully",
};

// A function-local static, so it exists from the first call onwards and handlers may keep a
// reference to it.
const foundation::log::diagnostic_logger& channel() {
    static const foundation::log::diagnostic_logger c(
        "notifications::local_notification_publisher::one_drive_notification");
    return c;
}

}  // namespace

// Returns once the message service exists, so construction can block; the client parameters are
// ignored.
OneDriveNotificationPublisher::OneDriveNotificationPublisher(
    const std::optional<epsnotificationclient::spi::ClientParameters>&) {
    detail::EngagementOps::createService(*this, names);
}

// Uses the given service and creates none. A null pointer would fail at the first question, where
// it is dereferenced.
OneDriveNotificationPublisher::OneDriveNotificationPublisher(
    const std::optional<epsnotificationclient::spi::ClientParameters>&,
    std::shared_ptr<connector::message_service::MessageService> service)
    : messageService(std::move(service)) {}

OneDriveNotificationPublisher::~OneDriveNotificationPublisher() = default;

NotificationList OneDriveNotificationPublisher::getNotifications(const std::set<std::string>& topics) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // One feature object serves every instance, constructed when notifications are first
    // requested.
    static const foundation::feature::Feature<foundation::feature::kProcessScope> feature("OneDriveNotification");
    return detail::EngagementOps::notifications(*this, topics, feature, names, channel(),
                                                [this] { return shouldShowOneDriveNotification(); });
}

// Any id is accepted, as there is just one notification to acknowledge here.
void OneDriveNotificationPublisher::acknowledge(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::acknowledge(*this);
}

void OneDriveNotificationPublisher::remove(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::mark(*this, "removed");
}

void OneDriveNotificationPublisher::process(const std::string&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::mark(*this, "processed");
}

std::string OneDriveNotificationPublisher::getLocale() const { return detail::currentLocale(); }

// Blocks the caller until the client answers or responseTimeoutSeconds have passed; a timeout
// counts as a no.
bool OneDriveNotificationPublisher::shouldShowOneDriveNotification() {
    return detail::EngagementOps::ask(*this, names, channel());
}

std::shared_ptr<connector::message_service::Subscription> OneDriveNotificationPublisher::subscribeToClientResponse() {
    return detail::EngagementOps::subscribe(*this, names, channel());
}

// Runs under responseMutex when reached from acknowledge, remove or process, so it must not lock
// that mutex.
void OneDriveNotificationPublisher::setSettingValue(const fl::ustring& value) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::EngagementOps::setSetting(names, value, channel());
}

}  // namespace notifications
