/*
 * Keeps configuration records in memory, by pid, and tells listeners when one is updated or
 * removed. The admin owns the records while each record points back to it weakly; Update and
 * Remove change the record under its own mutex, then go to the admin to report. Listeners run on
 * the calling thread with no lock of this code held, so they may call back in.
 */
#include "cppmicroservices/cm/ConfigurationAdmin.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "cppmicroservices/LDAPFilter.h"

namespace cppmicroservices::cm {

namespace {

using service::cm::Configuration;

constexpr const char* kRemoved = "Configuration object has been removed";

// The work is done before the caller gets the future, so waiting on it returns at once.
std::shared_future<void> ready() {
    std::promise<void> done;
    done.set_value();
    return done.get_future().share();
}

class MemoryConfigurationAdmin;

// A record starts without properties, becomes listed with its first Update and ends with Remove,
// which is final. It may outlive the admin; changes to it then reach no listener.
class MemoryConfiguration : public Configuration {
public:
    MemoryConfiguration(std::string pid, std::string factoryPid, std::weak_ptr<MemoryConfigurationAdmin> admin)
        : pid_(std::move(pid)), factoryPid_(std::move(factoryPid)), admin_(std::move(admin)) {}
    std::string GetPid() const override { return pid_; }
    std::string GetFactoryPid() const override { return factoryPid_; }
    AnyMap GetProperties() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (removed_) throw std::runtime_error(kRemoved);
        return properties_;
    }
    std::shared_future<void> Update(AnyMap properties) override;
    std::shared_future<void> Remove() override;

    // Null for a record removed or never updated.
    bool Listed(AnyMap& properties) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (removed_ || !updated_) return false;
        properties = properties_;
        return true;
    }

private:
    // The pids never change, so they are read without the lock.
    const std::string pid_;
    const std::string factoryPid_;
    const std::weak_ptr<MemoryConfigurationAdmin> admin_;
    mutable std::mutex mutex_;
    AnyMap properties_{AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS};
    bool updated_ = false;
    bool removed_ = false;
};

class MemoryConfigurationAdmin : public service::cm::ConfigurationAdmin,
                                 public ChangeSource,
                                 public std::enable_shared_from_this<MemoryConfigurationAdmin> {
public:
    std::shared_ptr<Configuration> GetConfiguration(const std::string& pid) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& configuration = configurations_[pid];
        if (!configuration) {
            // The factory pid is the part before the first '~': "f~x" belongs to factory "f",
            // while "f" alone has an empty factory pid.
            const auto tilde = pid.find('~');
            configuration = std::make_shared<MemoryConfiguration>(
                pid, tilde == std::string::npos ? std::string() : pid.substr(0, tilde), weak_from_this());
        }
        return configuration;
    }

    std::shared_ptr<Configuration> CreateFactoryConfiguration(const std::string& factoryPid) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string pid;
        // The counter is shared by the factories, and GetConfiguration may already have made such
        // a pid: if "f~0" is taken, the next try is "f~1".
        do pid = factoryPid + "~" + std::to_string(nextInstance_++);
        while (configurations_.count(pid));
        auto configuration = std::make_shared<MemoryConfiguration>(pid, factoryPid, weak_from_this());
        configurations_[pid] = configuration;
        return configuration;
    }

    std::vector<std::shared_ptr<Configuration>> ListConfigurations(const std::string& filter) override {
        // Records are copied out under the admin's lock and then examined under their own, so the
        // two locks are not held together.
        const LDAPFilter parsed(filter);
        std::vector<std::shared_ptr<MemoryConfiguration>> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [pid, configuration] : configurations_) all.push_back(configuration);
        }
        std::vector<std::shared_ptr<Configuration>> found;
        for (auto& configuration : all) {
            AnyMap properties;
            if (!configuration->Listed(properties)) continue;
            // Added to the copy only, so a filter can match on the pids without their being stored
            // in the record.
            properties["service.pid"] = configuration->GetPid();
            if (!configuration->GetFactoryPid().empty())
                properties["service.factoryPid"] = configuration->GetFactoryPid();
            if (parsed.Match(properties)) found.push_back(configuration);
        }
        return found;
    }

    long AddChangeListener(std::function<void(const ConfigurationEvent&)> listener) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Ids only grow, so an old id cannot remove a later listener.
        listeners_[nextListener_] = std::move(listener);
        return nextListener_++;
    }
    void RemoveChangeListener(long id) override {
        std::lock_guard<std::mutex> lock(mutex_);
        listeners_.erase(id);
    }

    void Forget(const std::string& pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        configurations_.erase(pid);
    }
    void Report(const ConfigurationEvent& event) {
        // Calls go to a copy, since a listener that adds or removes listeners would otherwise
        // block on mutex_. A listener removed meanwhile may therefore still be called once.
        std::vector<std::function<void(const ConfigurationEvent&)>> listeners;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [id, listener] : listeners_) listeners.push_back(listener);
        }
        for (auto& listener : listeners) listener(event);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MemoryConfiguration>> configurations_;
    std::map<long, std::function<void(const ConfigurationEvent&)>> listeners_;
    long nextInstance_ = 0;
    long nextListener_ = 1;
};

std::shared_future<void> MemoryConfiguration::Update(AnyMap properties) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (removed_) throw std::runtime_error(kRemoved);
        // Replaces the earlier properties as a whole; keys absent from the new map are gone.
        properties_ = AnyMap(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS, properties);
        updated_ = true;
    }
    // Reported after the lock is released, because a listener may read this record at once.
    if (auto admin = admin_.lock()) admin->Report({ConfigurationEvent::CM_UPDATED, pid_, factoryPid_});
    return ready();
}

std::shared_future<void> MemoryConfiguration::Remove() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second Remove succeeds quietly and sends no second event.
        if (removed_) return ready();
        removed_ = true;
    }
    if (auto admin = admin_.lock()) {
        // Forgotten before the report, so a listener asking for this pid gets a new record, not
        // the removed one.
        admin->Forget(pid_);
        admin->Report({ConfigurationEvent::CM_DELETED, pid_, factoryPid_});
    }
    return ready();
}

}  // namespace

std::shared_ptr<service::cm::ConfigurationAdmin> makeConfigurationAdmin() {
    // Shared ownership is required: the records get their way back through weak_from_this.
    return std::make_shared<MemoryConfigurationAdmin>();
}

}  // namespace cppmicroservices::cm
