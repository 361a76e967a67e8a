#pragma once
// The engagement publisher that suggests the dark theme.
//
//   notifications::DarkThemeNotificationPublisher p(std::nullopt);   // creates the "darkThemeNotification" service
//   auto list = p.getNotifications({"topic"});   // asks the client, waits up to 30 s for its answer
//
// Before offering its notification the publisher asks a client over the
// message service ("/darkThemeNotification/shouldShowNotification") and
// reads the answer ({"shouldShow": bool, "settingValue": text}) from
// "/darkThemeNotification/shouldShowNotificationResponse". The user's
// answers go to the user-level setting "trelvo.engagements.DarkThemeNotification".
// An unreadable answer counts as "don't show" with the state "error"; no
// answer in time counts as "don't show" with the state unchanged.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "connector/message_service/MessageService.h"
#include "fl/ustring.h"
#include "notifications/LocalNotificationPublisher.h"

namespace notifications {

namespace detail {
struct EngagementOps;
}

class DarkThemeNotificationPublisher : public LocalNotificationPublisher {
public:
    // Creates the message service and waits for it; its failures propagate.
    explicit DarkThemeNotificationPublisher(const std::optional<epsnotificationclient::spi::ClientParameters>& params);
    // Uses the given service.
    DarkThemeNotificationPublisher(const std::optional<epsnotificationclient::spi::ClientParameters>& params,
                                   std::shared_ptr<connector::message_service::MessageService> service);
    ~DarkThemeNotificationPublisher() override;

    // At most one notification, for exactly one topic and only when the
    // feature is on, the client says "show" and the state is "new" or "acknowledged".
    NotificationList getNotifications(const std::set<std::string>& topics) override;
    void acknowledge(const std::string& id) override;
    void remove(const std::string& id) override;
    void process(const std::string& id) override;

    virtual std::string getLocale() const;
    // Asks the client; false when it does not answer in time.
    virtual bool shouldShowDarkThemeNotification();

    std::shared_ptr<connector::message_service::Subscription> subscribeToClientResponse();
    // Writes the setting at level "user"; failures are logged, never thrown.
    void setSettingValue(const fl::ustring& value);

protected:
    std::string settingValue;
    int responseTimeoutSeconds = 30;
    std::shared_ptr<connector::message_service::MessageService> messageService;
    std::mutex responseMutex;
    std::condition_variable responseCondition;
    bool responseReceived = false;
    bool shouldShow = false;

private:
    friend struct detail::EngagementOps;
};

}  // namespace notifications
