#pragma once
// What every local notification publisher offers the notification centre:
// the notifications of a topic, and the user's answers to them.
//
//   std::unique_ptr<notifications::LocalNotificationPublisher> p = factory.createLocalNotificationPublisher(app, {});
//   for (auto& [error, notification] : p->getNotifications({"topic"})) { ... }
//   p->acknowledge("darktheme_notification");
//
// An empty list means nothing to show; the publishers here only add entries
// that hold a notification and a null exception pointer.

#include <boost/optional.hpp>
#include <exception>
#include <list>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "epsnotificationclient/spi/Notification.h"

namespace notifications {

using NotificationList =
    std::list<std::pair<std::exception_ptr, boost::optional<epsnotificationclient::spi::Notification>>>;

class LocalNotificationPublisher {
public:
    virtual ~LocalNotificationPublisher() = default;

    virtual NotificationList getNotifications(const std::set<std::string>& topics) = 0;
    // The user saw the notification.
    virtual void acknowledge(const std::string& id) = 0;
    // The user dismissed it.
    virtual void remove(const std::string& id) = 0;
    // The user took its action.
    virtual void process(const std::string& id) = 0;
};

}  // namespace notifications
