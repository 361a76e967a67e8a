#pragma once
// Telling one listener: a listener that throws is logged and skipped, so the
// others are still told and the change that told them keeps its result.

#include "agent/directoryinterfaces/Notifications.h"

namespace agent::directoryimpl {

// "Failed to trigger callback:" (0x100), then "Exception caught: " and the
// text of the exception being handled (0x10).
void logCallbackFailure();

inline void notifyOne(const directoryinterfaces::NotificationCallback& callback,
                      const directoryinterfaces::ServiceNotification& notification) {
    try {
        callback(notification);
    } catch (...) {
        logCallbackFailure();
    }
}

}  // namespace agent::directoryimpl
