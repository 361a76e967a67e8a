#pragma once
// The host's event manager: handlers subscribe for a kind of event and are
// called on the manager's own delivery thread ("EventMgr"), one event at a
// time, in the order the events were published.
//
//   auto mgr = std::make_shared<foundation::msg_svc::eventmgr::EventMgr>();
//   foundation::msg_svc::eventmgr::registerUserEventMgr(context, mgr);  // "user-eventmgr"=true
//   ScopedConnection connection;
//   connection.assign(mgr->subscribe("hxutil::qelshutdown::PreShutdownEvent",
//                                    mgr->makeCallbackWrapper(handler, "InstallationFolder")));
//   mgr->publish(std::make_shared<PreShutdownEvent>()).wait();
//
// A handler that throws is reported on the channel
// "foundation::msg_svc::eventmgr" (level 16, with its origin) and does not
// stop the other handlers. A handler may disconnect itself or others while
// it runs; a disconnected handler is not called for later deliveries.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <cppmicroservices/Framework.h>

#include "foundation/eventmgr/BaseEvent.h"

namespace foundation::msg_svc::eventmgr {

using EventHandler = std::function<void(const foundation::eventmgr::BaseEvent&)>;

// A handler with a text naming who subscribed it.
struct CallbackWrapper {
    EventHandler handler;
    std::string origin;
};

namespace detail {
struct State;
}

// One subscription. Copies refer to the same subscription.
class Connection {
public:
    Connection() = default;
    // Safe from any thread, also from a handler and after the manager is gone.
    void disconnect() const;
    bool connected() const;

private:
    friend class EventMgr;
    Connection(std::weak_ptr<detail::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<detail::State> state_;
    std::uint64_t id_ = 0;
};

// Owns a subscription: disconnects it when destroyed or reassigned.
class ScopedConnection {
public:
    ScopedConnection() = default;
    ~ScopedConnection() { connection_.disconnect(); }
    ScopedConnection(const ScopedConnection&) = delete;
    ScopedConnection& operator=(const ScopedConnection&) = delete;

    void assign(Connection connection) {
        connection_.disconnect();
        connection_ = std::move(connection);
    }
    void disconnect() const { connection_.disconnect(); }
    bool connected() const { return connection_.connected(); }

private:
    Connection connection_;
};

class EventMgr {
public:
    EventMgr();
    // Delivers nothing more; joins the delivery thread (unless destroyed on it).
    ~EventMgr();
    EventMgr(const EventMgr&) = delete;
    EventMgr& operator=(const EventMgr&) = delete;

    // Throws std::invalid_argument for an empty handler.
    CallbackWrapper makeCallbackWrapper(EventHandler handler, std::string origin) const;

    // Calls the handler for every later event that isKindOf(kind).
    Connection subscribe(const std::string& kind, CallbackWrapper callback);

    // Queues the event; the future is ready once every matching handler has
    // been called. Throws std::invalid_argument for an empty event.
    std::future<void> publish(std::shared_ptr<const foundation::eventmgr::BaseEvent> event);

private:
    std::shared_ptr<detail::State> state_;
    std::thread thread_;
};

// Publishes the manager in the micro-service framework as the user event
// manager (property "user-eventmgr" true).
::cppmicroservices::ServiceRegistration<EventMgr> registerUserEventMgr(::cppmicroservices::BundleContext context,
                                                                       std::shared_ptr<EventMgr> manager);

}  // namespace foundation::msg_svc::eventmgr
