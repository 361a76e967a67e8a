/*
 * Offers a ready support-package upgrade as one notification and carries the user's reaction back
 * to the installer. The publisher holds no state of its own: each operation asks for fresh
 * installer objects through the virtual getters, and what must last between calls is the upgrade
 * flag behind them. Acknowledging and removing change that flag under one mutex, listing only
 * reads it for the status, and processing leaves it alone and publishes a message instead.
 */
#include "notifications/SupportPackageUpgradeNotificationPublisher.h"

#include <mutex>
#include <stdexcept>

#include "connector/message_service/MessageService.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/release_info/ReleaseInfo.h"
#include "install/spkg_upgrade/SpkgUpgradePrechecks.h"
#include "install/spkg_upgrade/TriggerSpkgUpgrade.h"
#include "notifications/detail/PublisherSupport.h"

namespace notifications {
namespace {

// At namespace scope because a mutex in each publisher would not keep two instances apart, and
// they change the same flag.
std::mutex upgradeFlagMutex;
const char* const kRead = "read";
const char* const kDeleted = "deleted";
const char* const kTopic = "qv/support_package_upgrade";
const char* const kCatalogue = "addon_installer:addon_installer_resources";

// Made on first use; initialisation of a function-local static is thread-safe, so concurrent first
// calls are fine.
const foundation::log::diagnostic_logger& channel() {
    static const foundation::log::diagnostic_logger c(
        "notifications::local_notification_publisher::support_package_upgrade");
    return c;
}

// In this library a future without a shared state is an error the caller sees.
template <typename T>
T waitFor(const connector::Future<T>& future) {
    const auto& state = future.getValidState();
    if (!state) throw std::runtime_error("Future state isn't valid!");
    return state->getResult();
}

}  // namespace

// The parameters are ignored, and no installer object or message service is made until an
// operation needs one.
SupportPackageUpgradeNotificationPublisher::SupportPackageUpgradeNotificationPublisher(
    const std::optional<epsnotificationclient::spi::ClientParameters>&) {}

SupportPackageUpgradeNotificationPublisher::~SupportPackageUpgradeNotificationPublisher() = default;

NotificationList SupportPackageUpgradeNotificationPublisher::getNotifications(const std::set<std::string>&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    NotificationList list;
    // Asked first, so that without a ready upgrade neither the release, the catalogue nor the flag
    // is read, and their failures cannot surface.
    if (!getSpkgUpgrade()->isReadytoTrigger()) return list;
    channel().log(4, "Support Package Upgrade Notification is ready");
    const std::string family = foundation::release_info::ReleaseInfo().getReleaseFamily();
    const std::string button = detail::catalogText(kCatalogue, "upgradeFromPreviousButtonAction");
    // The release family fills the placeholder {0} of the title, and of the body below; the button
    // text takes no argument.
    const std::string title = detail::catalogText(kCatalogue, "upgradeFromPreviousTitle", {family});
    const std::string message = detail::catalogText(kCatalogue, "upgradeFromPreviousBody", {family});
    const std::string content = detail::contentText(getLocale(), true, message, "button-label", button, title);
    // Any flag other than "read" gives "new", "deleted" included: readiness alone decides whether
    // the notification is listed.
    const std::string status = getSpkgPrecheckUtil()->getUpgradeFlag() == kRead ? "read" : "new";
    list.emplace_back(nullptr, epsnotificationclient::spi::Notification("SupportPackageUpgradeNotificationId", kTopic,
                                                                        content, "", status, "", "", ""));
    return list;
}

void SupportPackageUpgradeNotificationPublisher::acknowledge(const std::string& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    channel().log(4, id);
    // Held over both the read and the write. Otherwise a remove could store "deleted" between
    // them, and the write of "read" would then undo it.
    std::lock_guard<std::mutex> lock(upgradeFlagMutex);
    const auto prechecks = getSpkgPrecheckUtil();
    if (prechecks->getUpgradeFlag() == kDeleted) return;
    prechecks->setUpgradeFlag(fl::i18n::to_ustring(kRead));
}

void SupportPackageUpgradeNotificationPublisher::remove(const std::string& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    channel().log(4, id);
    std::lock_guard<std::mutex> lock(upgradeFlagMutex);
    getSpkgPrecheckUtil()->setUpgradeFlag(fl::i18n::to_ustring(kDeleted));
}

void SupportPackageUpgradeNotificationPublisher::process(const std::string& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    channel().log(4, id);
    // Creation is waited for because the service is needed at once; a missing state or a failed
    // result throws here, before anything is published.
    auto service = waitFor(connector::message_service::createMessageService("shared", {}));
    // The listener takes the upgrade further; its delivery is not waited for.
    (void)service->publish("/addons/upgrade", connector::message_service::JsonMessage());
}

std::shared_ptr<install::spkg_upgrade::TriggerSpkgUpgrade> SupportPackageUpgradeNotificationPublisher::getSpkgUpgrade()
    const {
    return std::make_shared<install::spkg_upgrade::TriggerSpkgUpgrade>();
}

std::shared_ptr<install::spkg_upgrade::SpkgUpgradePrechecks>
SupportPackageUpgradeNotificationPublisher::getSpkgPrecheckUtil() const {
    return std::make_shared<install::spkg_upgrade::SpkgUpgradePrechecks>();
}

std::string SupportPackageUpgradeNotificationPublisher::getLocale() const { return detail::currentLocale(); }

}  // namespace notifications
