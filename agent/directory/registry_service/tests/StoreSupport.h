/*
 * Supplies test inputs that are unique where identity matters and fixed elsewhere, and turns
 * notifications into plain values to compare. A store calls the callback a Recorder hands out,
 * which copies each start or stop into a list; the test reads that list back whole or as a count
 * per instance.
 */
#pragma once
// Small pieces the store and proxy tests share: fresh uuids, references,
// addresses, and a listener that records what it is told.

#include <boost/uuid/random_generator.hpp>
#include <boost/variant/get.hpp>
#include <mutex>
#include <vector>

#include "agent/directoryimpl/DirectoryServiceImpl.h"

namespace agent::directoryimpl::test {

// The generator is shared by all callers and is not made for concurrent use, so the mutex lets
// several threads draw uuids.
inline boost::uuids::uuid fresh() {
    static std::mutex m;
    static boost::uuids::random_generator g;
    std::lock_guard<std::mutex> lock(m);
    return g();
}

// The default argument is evaluated at each call, so leaving it out gives a new instance every
// time.
inline core::serviceutils::ServiceReference reference(const std::string& name,
                                                      const boost::uuids::uuid& instance = fresh()) {
    return core::serviceutils::ServiceReference(name, instance, fresh(), 0x1234, 0x5678);
}

// Both uuids are zero, so two addresses made here differ only by endpoint and method.
inline core::transport::Address address(std::uint32_t endpoint, std::uint32_t method) {
    return core::transport::Address(boost::uuids::uuid{}, endpoint, boost::uuids::uuid{}, method);
}

struct Heard {
    bool started;
    std::string name;
    boost::uuids::uuid instance;
    std::map<std::string, std::string> metadata;
};

class Recorder {
public:
    directoryinterfaces::NotificationCallback callback() {
        // Captures this, so the recorder must outlive every call of the callback.
        return [this](const directoryinterfaces::ServiceNotification& n) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto* s = boost::get<directoryinterfaces::ServiceStartedNotification>(&n))
                heard_.push_back({true, s->serviceName, s->instance, s->metadata});
            else if (auto* t = boost::get<directoryinterfaces::ServiceStoppedNotification>(&n))
                heard_.push_back({false, t->serviceName, t->instance, t->metadata});
        };
    }
    std::vector<Heard> heard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::size_t count(bool started, const boost::uuids::uuid& instance) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& h : heard_) n += h.started == started && h.instance == instance;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Heard> heard_;
};

}  // namespace agent::directoryimpl::test
