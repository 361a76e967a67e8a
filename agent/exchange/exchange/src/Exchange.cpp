#include "agent/nanomsgexchange/Exchange.h"

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeEndpointClearer.h"
#include "ExchangeHousekeeper.h"
#include "ExchangeInputSelector.h"
#include "ExchangeMessageDispatcher.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeMessageProcessor.h"
#include "ExchangeOutgoingMessagePump.h"
#include "ExchangeRouting.h"
#include "TransportMessageQueue.h"
#include "agent/core/container/ServiceContainer.h"
#include "agent/nanomsg/NanoMessageConnection.h"

namespace agent::nanomsgexchange {

namespace {
constexpr std::size_t maxDatagram = 8388608;
}

// Members in the order they are made; destruction runs the other way.
class ExchangeImpl {
public:
    ExchangeImpl(core::container::ServiceContainer& container, Exchange::TransportRemovedCallback transportRemoved)
        : instance(container.generateServiceInstance()),
          socket(container, true, maxDatagram),
          senders{[this](const Header& e, Message m) { return socket.send(e, m); },
                  [this](const Header& e, std::vector<Message> m) { return socket.send(e, m); },
                  [this](const Header& e, const Message* m) { return socket.send(e, m); }},
          processor(input, routing, queues, dispatcher, pump, clearer, housekeeper, std::move(transportRemoved)) {}

    ~ExchangeImpl() { stop(); }

    void bind(const ExchangeConfigurationInformation& configuration);
    void start();
    void stop();

private:
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;

    const std::chrono::milliseconds timeout{2500};
    const boost::uuids::uuid instance;
    nanomsg::NanoMessageConnection socket;
    ExchangeMessageInputQueue input;
    ExchangeHousekeeper housekeeper;
    ExchangeRouting routing{housekeeper};
    ExchangeTransportQueues queues;
    ExchangeAdmissionFilter admission{routing};
    const ExchangeSenders senders;
    ExchangeMessageDispatcher dispatcher{senders, instance, timeout};
    ExchangeInputSelector selector{socket, input, admission, dispatcher};
    ExchangeOutgoingMessagePump pump{input, dispatcher, routing, queues, timeout};
    ExchangeEndpointClearer clearer{pump, routing, dispatcher, queues};
    ExchangeMessageProcessor processor;

    std::atomic<bool> started{false};
    std::atomic<bool> stopping{false};
};

void ExchangeImpl::bind(const ExchangeConfigurationInformation& configuration) {
    std::set<std::string> principals;
    std::vector<std::string> addresses;
    if (configuration.AdditionalPrincipals && !configuration.AdditionalPrincipals->empty()) {
        principals = *configuration.AdditionalPrincipals;
        addresses = configuration.getExchangeAddresses(*principals.begin());
    } else {
        addresses = configuration.getExchangeAddresses();
    }
    for (const auto& address : addresses) {
        std::string failure;
        try {
            socket.bind(address, principals);
            continue;
        } catch (const std::exception& e) {
            failure = "Failed to bind endpoint " + address + ": " + e.what();
        } catch (...) {
            failure = "Failed to bind endpoint " + address;
        }
        try {
            socket.shutdown();
        } catch (...) {
        }
        throw std::runtime_error(failure);
    }
}

void ExchangeImpl::start() {
    if (started.load()) return;
    processor.start();
    try {
        selector.start();
    } catch (...) {
        processor.requestStop();
        input.wake();
        processor.join();
        throw;
    }
    started.store(true);
}

void ExchangeImpl::stop() {
    if (!started.load()) return;
    if (stopping.exchange(true)) return;
    selector.stop();
    processor.requestStop();
    input.wake();
    processor.join();
    pump.stop();
    housekeeper.shutdown();
    started.store(false);
    stopping.store(false);
}

std::ostream& operator<<(std::ostream& out, const ExchangeConfigurationInformation& configuration) {
    out << "ExchangeConfigurationInformation:\n\t ExchangeAddresses:\n";
    for (const auto& address : configuration.getExchangeAddresses()) out << "\t\t" << address << "\n";
    if (configuration.AdditionalPrincipals && !configuration.AdditionalPrincipals->empty()) {
        out << "\t AdditionalPrincipals: \n";
        for (const auto& principal : *configuration.AdditionalPrincipals) out << "\t\t" << principal << "\n";
    }
    return out;
}

Exchange::Exchange(core::container::ServiceContainer& container) : Exchange(container, {}) {}

Exchange::Exchange(core::container::ServiceContainer& container, TransportRemovedCallback transportRemoved)
    : impl_(std::make_unique<ExchangeImpl>(container, std::move(transportRemoved))) {}

Exchange::~Exchange() = default;

void Exchange::bind(const ExchangeConfigurationInformation& configuration) { impl_->bind(configuration); }
void Exchange::start() { impl_->start(); }
void Exchange::stop() { impl_->stop(); }

}  // namespace agent::nanomsgexchange
