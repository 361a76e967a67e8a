/*
 * Turns an application name into a newly made publisher by a chain of exact comparisons, handing
 * the client parameters to the constructor of the chosen class. Nothing is cached, so two calls
 * with the same name give two separate objects, each owned by its caller.
 */
#include "notifications/LocalNotificationPublisherFactory.h"

#include <stdexcept>

#include "notifications/DarkThemeNotificationPublisher.h"
#include "notifications/OneDriveNotificationPublisher.h"
#include "notifications/SupportPackageUpgradeNotificationPublisher.h"

namespace notifications {

std::unique_ptr<LocalNotificationPublisher> LocalNotificationPublisherFactory::createLocalNotificationPublisher(
    const std::string& application, const std::optional<epsnotificationclient::spi::ClientParameters>& params) {
    if (application == "darkthemenotification") return std::make_unique<DarkThemeNotificationPublisher>(params);
    if (application == "onedrivenotification") return std::make_unique<OneDriveNotificationPublisher>(params);
    if (application == "addonsspkgupgrade") return std::make_unique<SupportPackageUpgradeNotificationPublisher>(params);
    throw std::runtime_error("Unsupported application for Local Notification Publisher");
}

}  // namespace notifications
