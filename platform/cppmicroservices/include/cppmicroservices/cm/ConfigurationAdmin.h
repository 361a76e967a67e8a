#pragma once
// Configuration administration: records of properties by identifier, which
// a process's services read at set-up.
//
//     auto admin = cppmicroservices::cm::makeConfigurationAdmin();
//     context.RegisterService<cppmicroservices::service::cm::ConfigurationAdmin>(admin);
//     admin->GetConfiguration("my::Service")->Update({{"folder", std::string("/var/x")}}).get();
//     auto properties = admin->GetConfiguration("my::Service")->GetProperties();

#include <future>
#include <memory>
#include <string>

#include "cppmicroservices/ServiceProperties.h"

namespace cppmicroservices::service::cm {

class Configuration {
public:
    virtual ~Configuration() = default;
    virtual std::string GetPid() const = 0;
    // A copy of the properties; empty for a configuration never updated.
    virtual AnyMap GetProperties() const = 0;
    // Replaces the properties; the future is ready once they are stored.
    virtual std::shared_future<void> Update(AnyMap properties = AnyMap()) = 0;
};

class ConfigurationAdmin {
public:
    virtual ~ConfigurationAdmin() = default;
    // The configuration of pid, created empty when none exists.
    virtual std::shared_ptr<Configuration> GetConfiguration(const std::string& pid) = 0;
};

}  // namespace cppmicroservices::service::cm

namespace cppmicroservices::cm {

// An in-memory configuration administration, thread-safe.
std::shared_ptr<service::cm::ConfigurationAdmin> makeConfigurationAdmin();

}  // namespace cppmicroservices::cm
