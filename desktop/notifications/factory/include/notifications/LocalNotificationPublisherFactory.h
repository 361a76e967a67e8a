#pragma once
// Makes the local publisher of an application.
//
//   notifications::LocalNotificationPublisherFactory f;
//   auto p = f.createLocalNotificationPublisher("addonsspkgupgrade", std::nullopt);
//
// Names, compared exactly: "darkthemenotification", "onedrivenotification"
// and "addonsspkgupgrade". Any other name (the empty one included) throws
// std::runtime_error "Unsupported application for Local Notification
// Publisher". The engagement publishers create their message service and
// wait for it, so creating them can block and throws what that creation throws.

#include <memory>
#include <optional>
#include <string>

#include "notifications/LocalNotificationPublisher.h"

namespace notifications {

class LocalNotificationPublisherFactory {
public:
    virtual ~LocalNotificationPublisherFactory() = default;
    virtual std::unique_ptr<LocalNotificationPublisher> createLocalNotificationPublisher(
        const std::string& application, const std::optional<epsnotificationclient::spi::ClientParameters>& params);
};

}  // namespace notifications
