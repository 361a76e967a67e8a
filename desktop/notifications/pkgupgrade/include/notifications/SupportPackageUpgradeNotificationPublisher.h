#pragma once
// The publisher that offers a ready support-package upgrade.
//
//   notifications::SupportPackageUpgradeNotificationPublisher p(std::nullopt);
//   auto list = p.getNotifications({});   // one notification when an upgrade is ready
//   p.process("SupportPackageUpgradeNotificationId");   // announces "/addons/upgrade"
//
// acknowledge sets the installer's upgrade flag to "read" (unless it is
// "deleted"), remove sets it to "deleted"; both are serialised across all
// instances of the process. Failures of the installer, catalogue and
// message-service calls propagate.

#include <memory>
#include <optional>

#include "notifications/LocalNotificationPublisher.h"

namespace install::spkg_upgrade {
class TriggerSpkgUpgrade;
class SpkgUpgradePrechecks;
}  // namespace install::spkg_upgrade

namespace notifications {

class SupportPackageUpgradeNotificationPublisher : public LocalNotificationPublisher {
public:
    explicit SupportPackageUpgradeNotificationPublisher(
        const std::optional<epsnotificationclient::spi::ClientParameters>& params);
    ~SupportPackageUpgradeNotificationPublisher() override;

    // The topics are not examined.
    NotificationList getNotifications(const std::set<std::string>& topics) override;
    void acknowledge(const std::string& id) override;
    void remove(const std::string& id) override;
    // Publishes one empty message on "/addons/upgrade" and returns without
    // waiting for its delivery.
    void process(const std::string& id) override;

    // A new installer object on every call; a derived class may substitute.
    virtual std::shared_ptr<install::spkg_upgrade::TriggerSpkgUpgrade> getSpkgUpgrade() const;
    virtual std::shared_ptr<install::spkg_upgrade::SpkgUpgradePrechecks> getSpkgPrecheckUtil() const;

    std::string getLocale() const;
};

}  // namespace notifications
