/*
 * Passes notification requests on to a publisher that initialize builds, through a factory, for
 * the named application. Until one such build succeeds there is no publisher: getNotifications
 * gives an empty list, and acknowledge, remove and process do nothing. A standard exception during
 * the build is logged and stops there, while whatever the publisher throws in a later call reaches
 * the caller.
 */
#include "notifications/LocalNotificationSubscriber.h"

#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "notifications/LocalNotificationPublisherFactory.h"

namespace notifications {
namespace {

const foundation::log::diagnostic_logger& channel() {
    static const foundation::log::diagnostic_logger c("notifications::subscriber::LocalNotificationSubscriber");
    return c;
}

}  // namespace

LocalNotificationSubscriber::LocalNotificationSubscriber() = default;
LocalNotificationSubscriber::~LocalNotificationSubscriber() = default;

void LocalNotificationSubscriber::initialize(
    const std::string& application, const std::optional<epsnotificationclient::spi::ClientParameters>& params) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        FOUNDATION_DIAG_LOG(channel(), 4, "Creating local notification publisher for application: " << application);
        const auto factory = getNotificationPublisherFactory();
        // The assignment happens only after the create call has returned, so a throw leaves the
        // previous publisher in place and working. On success the old publisher is destroyed here,
        // before the factory, which lives to the end of the try block.
        publisher = factory->createLocalNotificationPublisher(application, params);
    } catch (const std::exception& e) {
        FOUNDATION_DIAG_LOG(channel(), 512, "Failed to create local notification publisher: " << e.what());
    }
}

NotificationList LocalNotificationSubscriber::getNotifications(const std::set<std::string>& topics) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return publisher ? publisher->getNotifications(topics) : NotificationList();
}

void LocalNotificationSubscriber::acknowledge(const std::string& id) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (publisher) publisher->acknowledge(id);
}

void LocalNotificationSubscriber::remove(const std::string& id) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (publisher) publisher->remove(id);
}

void LocalNotificationSubscriber::process(const std::string& id) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (publisher) publisher->process(id);
}

std::unique_ptr<LocalNotificationPublisherFactory> LocalNotificationSubscriber::getNotificationPublisherFactory()
    const {
    return std::make_unique<LocalNotificationPublisherFactory>();
}

}  // namespace notifications
