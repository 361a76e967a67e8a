/*
 * Connects named methods to transport addresses and keeps the listener list for removed
 * transports. A ServiceFunctionTable gathers handlers by name, an ExportedService registers them
 * on a transport and remembers each address it must release, and a ServiceStub turns a name back
 * into a function that sends to the matching address. The transport is held by reference or
 * pointer throughout, so it has to outlive the services and senders that use it.
 */
#include <exception>
#include <stdexcept>

#include "agent/core/serviceutils/Context.h"
#include "agent/core/serviceutils/ExportedService.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/core/serviceutils/TransportEvents.h"

namespace agent::core::serviceutils {

std::uint64_t TransportEvents::subscribe(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.emplace(next_, std::move(listener));
    // Ids only grow, and the map iterates by key, so listeners are called in the order they
    // subscribed.
    return next_++;
}

void TransportEvents::unsubscribe(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
}

void TransportEvents::transportRemoved(std::uint32_t endpointID) {
    std::exception_ptr first;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, listener] : listeners_) {
        try {
            listener(endpointID);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

transport::Transport& Context::getTransport() const {
    if (!transport_) throw std::runtime_error("Context has no transport");
    return *transport_;
}

ServiceStub::Sender ServiceStub::operator[](const std::string& method) const {
    auto it = methods_.find(method);
    if (it == methods_.end()) throw std::out_of_range("Unknown method: " + method);
    if (!transport_) throw std::runtime_error("Service stub has no transport");
    // The sender captures copies of the pointer and the address, so it stays usable after the stub
    // is destroyed.
    auto* transport = transport_;
    auto address = it->second;
    return [transport, address](transport::Message message) {
        return transport->sendWithReply(address, std::move(message));
    };
}

void ServiceFunctionTable::addMethod(const std::string& name, Method method) {
    // Entries keep the order they were added in, which decides their method numbers when the table
    // is exported.
    for (const auto& m : methods_)
        if (m.first == name) throw std::invalid_argument("Method already in table: " + name);
    methods_.emplace_back(name, std::move(method));
}

ExportedService::ExportedService(transport::Transport& transport, const boost::uuids::uuid& instance,
                                 ServiceFunctionTable table)
    : transport_(transport) {
    std::uint32_t number = 1;
    try {
        for (auto& [name, method] : table.methods()) {
            auto address = transport.makeAddress(instance, number++);
            transport_.registerHandler(address, method);
            served_.push_back(address);
            methods_.emplace(name, address);
            handlers_.emplace(name, method);
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the addresses recorded so far are
        // released here.
        for (const auto& a : served_) transport_.unregisterHandler(a);
        throw;
    }
}

ExportedService::~ExportedService() {
    for (const auto& a : served_) transport_.unregisterHandler(a);
}

std::unordered_map<std::string, transport::Address> ExportedService::getMethods() const { return methods_; }

void ExportedService::addAliasForMethod(const std::string& method, const transport::Address& alias) {
    auto it = handlers_.find(method);
    if (it == handlers_.end()) throw std::out_of_range("Unknown method: " + method);
    transport_.registerHandler(alias, it->second);
    // Recorded with the table's own addresses so that the destructor releases the alias too.
    served_.push_back(alias);
}

}  // namespace agent::core::serviceutils
