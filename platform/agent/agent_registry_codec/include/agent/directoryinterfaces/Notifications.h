/*
 * Defines two event types with identical fields and a variant over them, so the alternative held
 * is what tells a listener whether the instance started or stopped. A callback receives the
 * variant by const reference and has to visit or test it before reading the fields.
 */
#pragma once
// What directory listeners are told: an instance started or stopped, with
// its service name, instance uuid and metadata.

#include <boost/uuid/uuid.hpp>
#include <boost/variant.hpp>
#include <functional>
#include <map>
#include <string>

namespace agent::directoryinterfaces {

struct ServiceStartedNotification {
    std::string serviceName;
    // The braces zero the uuid, so a default-constructed notification compares predictably.
    boost::uuids::uuid instance{};
    std::map<std::string, std::string> metadata;
    friend bool operator==(const ServiceStartedNotification& a, const ServiceStartedNotification& b) {
        return a.serviceName == b.serviceName && a.instance == b.instance && a.metadata == b.metadata;
    }
};

struct ServiceStoppedNotification {
    std::string serviceName;
    boost::uuids::uuid instance{};
    std::map<std::string, std::string> metadata;
    friend bool operator==(const ServiceStoppedNotification& a, const ServiceStoppedNotification& b) {
        return a.serviceName == b.serviceName && a.instance == b.instance && a.metadata == b.metadata;
    }
};

using ServiceNotification = boost::variant<ServiceStartedNotification, ServiceStoppedNotification>;
using NotificationCallback = std::function<void(const ServiceNotification&)>;

}  // namespace agent::directoryinterfaces
