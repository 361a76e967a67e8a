/*
 * Subclasses the two routers so that calls made through the base interface are noted and then
 * passed on to the real implementation. The local router keeps cancellations and releases in one
 * list, which shows their order, and can be told to fail a cancellation or to hold up messages
 * from the transport. The other router keeps the arguments of route calls. Each notes calls under
 * its own mutex and lets go of it before calling the base, so a blocking base call does not hold
 * up other recorders.
 */
#pragma once
// Real routers of the messaging framework that also record what the
// remote cancellation asks of them.

#include <boost/uuid/random_generator.hpp>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "agent/spf/messaging/LocalRouter.h"
#include "agent/spf/messaging/Router.h"
#include "vy/testing/Gate.h"

namespace agent::spf::cancellation::test {

// One generator serves all threads; boost's random_generator may not be used by several at once,
// hence the lock.
inline boost::uuids::uuid newId() {
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    std::lock_guard lock(mutex);
    return generate();
}

using vy::testing::Gate;

class RecordingLocalRouter : public messaging::LocalRouter {
public:
    using messaging::LocalRouter::LocalRouter;

    // "cancel" or "release" with the uuid, in the order they came.
    using Event = std::pair<std::string, boost::uuids::uuid>;

    // The attempt is recorded before the throw, so a failing cancellation shows in the events too.
    bool requestCancellation(const boost::uuids::uuid& id) override {
        record("cancel", id);
        if (throwOnCancel) throw std::runtime_error("cancellation failed");
        return LocalRouter::requestCancellation(id);
    }
    // The event becomes visible before the table changes. A test that goes on to read
    // outstandingRequests() has to call waitUntilIdle() first.
    void releaseRequest(const boost::uuids::uuid& id) override {
        record("release", id);
        LocalRouter::releaseRequest(id);
    }
    bool sendTo(messaging::Metadata m, core::GenericPayload p, bool fromTransport) override {
        // The delivering thread stops here, before the base router sees the message, so the
        // route's delivery stays unfinished for as long as the gate holds it.
        if (fromTransport && transportGate) transportGate->pass();
        return LocalRouter::sendTo(std::move(m), std::move(p), fromTransport);
    }

    // Returns a copy, as router threads may append while the caller looks at it.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::map<boost::uuids::uuid, int> releases() const {
        std::lock_guard lock(mutex_);
        std::map<boost::uuids::uuid, int> counts;
        for (const auto& [what, id] : events_)
            if (what == "release") ++counts[id];
        return counts;
    }

    // Neither this nor transportGate is locked, so set them before any message is sent.
    bool throwOnCancel = false;
    // Not owned; the gate must outlive every delivery that may pass it.
    Gate* transportGate = nullptr;

private:
    void record(const char* what, const boost::uuids::uuid& id) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(what, id);
    }
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

class RecordingRouter : public messaging::Router {
public:
    using messaging::Router::Router;

    // The arguments of one setHandlerFor call as given, with the id the router returned for it.
    struct Installed {
        messaging::Address address;
        unsigned priority;
        bool inbound;
        int transportID;
        boost::uuids::uuid fromNode;
        bool replace;
        bool exactEndpoint;
        messaging::RoutingTableEntryID id;
    };

    // The base goes first because the record needs its id. A route can therefore carry messages
    // before it appears in installed.
    messaging::RoutingTableEntryID setHandlerFor(const messaging::Address& address, messaging::MessageHandler handler,
                                                 unsigned priority, bool inbound, int transportID,
                                                 const boost::uuids::uuid& fromNode, bool replace,
                                                 bool exactEndpoint) override {
        auto id = Router::setHandlerFor(address, std::move(handler), priority, inbound, transportID, fromNode, replace,
                                        exactEndpoint);
        std::lock_guard lock(mutex_);
        installed.push_back({address, priority, inbound, transportID, fromNode, replace, exactEndpoint, id});
        return id;
    }
    void removeHandlerFor(const messaging::RoutingTableEntryID& route) override {
        {
            std::lock_guard lock(mutex_);
            removed.push_back(route);
        }
        Router::removeHandlerFor(route);
    }
    // The ids are copied before they are moved on. The lock ends with the inner block, since the
    // base call may block until deliveries finish.
    void wait(std::set<unsigned long>&& ids) const override {
        {
            std::lock_guard lock(mutex_);
            waited.push_back(ids);
        }
        Router::wait(std::move(ids));
    }

    // Tests read these lists directly and without the lock, so only while no recorded call is
    // running.
    std::vector<Installed> installed;
    std::vector<messaging::RoutingTableEntryID> removed;
    // Mutable because wait() is const and still has to record.
    mutable std::vector<std::set<unsigned long>> waited;

private:
    mutable std::mutex mutex_;
};

}  // namespace agent::spf::cancellation::test
