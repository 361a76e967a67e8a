#pragma once
// The notification centre's handle on one local publisher.
//
//   notifications::LocalNotificationSubscriber s;
//   s.initialize("addonsspkgupgrade", std::nullopt);
//   auto list = s.getNotifications({"topic"});
//
// Until a successful initialize the subscriber has no publisher: the list is
// empty and the user actions do nothing. A failing initialize (an unknown
// name, a publisher that cannot be made) is logged at level 512 and keeps
// the publisher held before. Exceptions of the publisher's operations reach
// the caller. The host serialises initialize against the other calls.

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "notifications/LocalNotificationPublisher.h"

namespace notifications {

class LocalNotificationPublisherFactory;

class LocalNotificationSubscriber {
public:
    LocalNotificationSubscriber();
    virtual ~LocalNotificationSubscriber();

    virtual void initialize(const std::string& application,
                            const std::optional<epsnotificationclient::spi::ClientParameters>& params);
    virtual NotificationList getNotifications(const std::set<std::string>& topics) const;
    virtual void acknowledge(const std::string& id) const;
    virtual void remove(const std::string& id) const;
    virtual void process(const std::string& id) const;
    // A new factory on every call; a derived subscriber may supply another.
    virtual std::unique_ptr<LocalNotificationPublisherFactory> getNotificationPublisherFactory() const;

protected:
    std::unique_ptr<LocalNotificationPublisher> publisher;
};

}  // namespace notifications
