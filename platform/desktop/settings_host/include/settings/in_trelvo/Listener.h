#pragma once
// Change listeners of the host's settings, called on a notifier thread of
// their own ("SettingsNotify") rather than on the thread that set the value.
//
//   auto setting = root->getSettingsByFullName("trelvo.addons.InstallationFolder");
//   settings::in_trelvo::addListener(setting, [](const settings::core::SettingsValueChangeEvent& e) { ... });
//
// The listener stays registered for the life of the tree; dropping the
// returned handle does not remove it, disconnect() does. Changes reach each
// listener one at a time, in the order they were made. A handler that
// throws does not stop later deliveries. Changes still queued when the
// process exits are dropped.

#include <cstdint>
#include <functional>
#include <memory>

#include "settings/core/Settings.h"

namespace settings::in_trelvo {

class ListenerConnection {
public:
    ListenerConnection() = default;
    ListenerConnection(std::shared_ptr<core::Settings> setting, std::uint64_t id)
        : setting_(std::move(setting)), id_(id) {}
    // Removes the listener; changes already queued may still be delivered.
    void disconnect();

private:
    std::shared_ptr<core::Settings> setting_;
    std::uint64_t id_ = 0;
};

using SettingsValueChangeHandler = std::function<void(const core::SettingsValueChangeEvent&)>;

// Hears of every change of the setting, or of anything below the group.
// Throws std::invalid_argument for an empty setting or handler.
ListenerConnection addListener(const std::shared_ptr<core::Settings>& setting, SettingsValueChangeHandler handler);

// Returns once every change made before the call has been delivered (for
// tests and orderly shut-down). Must not be called from a handler.
void waitForPendingNotifications();

}  // namespace settings::in_trelvo
