#pragma once
// Configuration administration: records of properties by identifier (pid),
// which a process's services read at set-up, and factory records made one
// after another under a factory pid. The Declarative Services runtime hears
// every change and builds, updates or withdraws the components that require
// a record.
//
//     auto admin = cppmicroservices::cm::makeConfigurationAdmin();
//     context.RegisterService<cppmicroservices::service::cm::ConfigurationAdmin>(admin);
//     admin->GetConfiguration("my::Service")->Update({{"folder", std::string("/var/x")}}).get();
//     auto record = admin->CreateFactoryConfiguration("my::Factory");   // pid "my::Factory~0"
//     record->Update({{"name", std::string("first")}});
//     admin->ListConfigurations("(name=first)");                         // {record}
//
// Property maps of records compare their keys without regard to case.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices::service::cm {

class Configuration {
public:
    virtual ~Configuration() = default;
    virtual std::string GetPid() const = 0;
    // The factory pid of a factory record, empty otherwise.
    virtual std::string GetFactoryPid() const = 0;
    // A copy of the properties; empty for a record never updated.
    // std::runtime_error once the record is removed.
    virtual AnyMap GetProperties() const = 0;
    // Replaces the properties; the future is ready once they are stored and
    // the change was reported. std::runtime_error once the record is removed.
    virtual std::shared_future<void> Update(AnyMap properties = AnyMap()) = 0;
    // Removes the record; a second call does nothing.
    virtual std::shared_future<void> Remove() = 0;
};

class ConfigurationAdmin {
public:
    virtual ~ConfigurationAdmin() = default;
    // The record of pid, created empty when none exists.
    virtual std::shared_ptr<Configuration> GetConfiguration(const std::string& pid) = 0;
    // A new empty record with the pid factoryPid + "~" + a number not used
    // before by this administration.
    virtual std::shared_ptr<Configuration> CreateFactoryConfiguration(const std::string& factoryPid) = 0;
    // The records that have properties and match the filter, by pid; the
    // filter also sees "service.pid" and, for factory records,
    // "service.factoryPid". std::invalid_argument for a bad filter.
    virtual std::vector<std::shared_ptr<Configuration>> ListConfigurations(const std::string& filter = "") = 0;
};

}  // namespace cppmicroservices::service::cm

namespace cppmicroservices::cm {

struct ConfigurationEvent {
    enum Type { CM_UPDATED = 1, CM_DELETED = 2 };
    Type type;
    std::string pid;
    std::string factoryPid;
};

// What the administration below offers besides the interface: listeners
// called, on the thread that made the change and without the
// administration's lock, after every Update and Remove.
class ChangeSource {
public:
    virtual ~ChangeSource() = default;
    virtual long AddChangeListener(std::function<void(const ConfigurationEvent&)> listener) = 0;
    // Unknown ids are ignored.
    virtual void RemoveChangeListener(long id) = 0;
};

// An in-memory configuration administration, thread-safe, that is also a
// ChangeSource.
std::shared_ptr<service::cm::ConfigurationAdmin> makeConfigurationAdmin();

}  // namespace cppmicroservices::cm
