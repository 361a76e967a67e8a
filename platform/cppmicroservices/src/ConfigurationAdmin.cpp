/*
 * Keeps configurations in memory, one object per identifier, for as long as the administration
 * lives. Callers asking for the same identifier share that object, so an update through one handle
 * shows through the others. The administration and each configuration have their own mutex, and no
 * call here holds both.
 */
#include "cppmicroservices/cm/ConfigurationAdmin.h"

#include <map>
#include <mutex>

namespace cppmicroservices::cm {

namespace {

class MemoryConfiguration : public service::cm::Configuration {
public:
    explicit MemoryConfiguration(std::string pid) : pid_(std::move(pid)) {}
    std::string GetPid() const override { return pid_; }
    // The copy is made under the lock, so a reader sees the properties from before or after an
    // update, not a mixture.
    AnyMap GetProperties() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return properties_;
    }
    std::shared_future<void> Update(AnyMap properties) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            properties_ = std::move(properties);
        }
        // The properties are already stored here, so the future is ready on return and get() does
        // not wait.
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    }

private:
    const std::string pid_;
    mutable std::mutex mutex_;
    AnyMap properties_;
};

class MemoryConfigurationAdmin : public service::cm::ConfigurationAdmin {
public:
    std::shared_ptr<service::cm::Configuration> GetConfiguration(const std::string& pid) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] inserts a null pointer for a new identifier, which the next line fills under
        // the same lock; two simultaneous first requests therefore get one object.
        auto& configuration = configurations_[pid];
        if (!configuration) configuration = std::make_shared<MemoryConfiguration>(pid);
        return configuration;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<service::cm::Configuration>> configurations_;
};

}  // namespace

std::shared_ptr<service::cm::ConfigurationAdmin> makeConfigurationAdmin() {
    return std::make_shared<MemoryConfigurationAdmin>();
}

}  // namespace cppmicroservices::cm
