#pragma once
// The base of every event the host's event manager carries. An event has a
// kind (its qualified name) and is also of each kind it derives from.
//
//   class PreShutdownEvent : public foundation::eventmgr::BaseEvent {
//   public:
//       PreShutdownEvent() : BaseEvent("hxutil::qelshutdown::PreShutdownEvent") {}
//   };
//   event.isKindOf("hxutil::qelshutdown::PreShutdownEvent");  // true

#include <string>
#include <vector>

namespace foundation::eventmgr {

class BaseEvent {
public:
    // baseKinds: the kinds this one derives from, nearest first.
    explicit BaseEvent(std::string kind, std::vector<std::string> baseKinds = {});
    virtual ~BaseEvent();

    const std::string& kind() const { return kind_; }
    // True for the event's own kind and the kinds it derives from.
    bool isKindOf(const std::string& kind) const;

private:
    std::string kind_;
    std::vector<std::string> baseKinds_;
};

}  // namespace foundation::eventmgr
