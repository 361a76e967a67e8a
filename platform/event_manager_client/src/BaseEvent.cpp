/*
 * Stores an event's kind with those it derives from; isKindOf compares whole names, so a base
 * counts only if the constructor was given it.
 */
#include "foundation/eventmgr/BaseEvent.h"

#include <algorithm>

namespace foundation::eventmgr {

BaseEvent::BaseEvent(std::string kind, std::vector<std::string> baseKinds)
    : kind_(std::move(kind)), baseKinds_(std::move(baseKinds)) {}

BaseEvent::~BaseEvent() = default;

bool BaseEvent::isKindOf(const std::string& kind) const {
    return kind == kind_ || std::find(baseKinds_.begin(), baseKinds_.end(), kind) != baseKinds_.end();
}

}  // namespace foundation::eventmgr
