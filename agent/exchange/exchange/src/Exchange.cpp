/*
 * Builds the exchange's pipeline around one socket and runs its life cycle; the public class only
 * forwards to the implementation. The selector takes datagrams from the socket, with the admission
 * filter and the legacy support at hand, and the processor handles what reaches the input queue.
 * Replies leave through the dispatcher, whose senders write to the same socket, while the pump
 * works on the transport queues. Addresses are bound before start, and stop takes the parts down
 * from the reading end onwards.
 */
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
#include "agent/core/serviceutils/Context.h"
#include "agent/legacyclientsupport/LegacyClientSupport.h"
#include "agent/nanomsg/NanoMessageConnection.h"

namespace agent::nanomsgexchange {

namespace {
// 8 MiB, handed to the socket as its datagram limit.
constexpr std::size_t maxDatagram = 8388608;
}

// Members in the order they are made; destruction runs the other way.
class ExchangeImpl {
public:
    // Members are initialised in declaration order, not in the order of this list, so the
    // dispatcher, pump and clearer that the processor refers to already exist when it is made.
    ExchangeImpl(core::container::ServiceContainer& container, Exchange::TransportRemovedCallback transportRemoved)
        : instance(container.generateServiceInstance()),
          socket(container, true, maxDatagram),
          senders{[this](const Header& e, Message m) { return socket.send(e, m); },
                  [this](const Header& e, std::vector<Message> m) { return socket.send(e, m); },
                  [this](const Header& e, const Message* m) { return socket.send(e, m); }},
          processor(input, routing, queues, dispatcher, pump, clearer, housekeeper, std::move(transportRemoved)),
          container_(container) {
        container.removeConcurrencyLimitFor(instance);
        // What the selector reads it handles itself, sparing the hand-offs to the processor and the pump.
        selector.setDrain([this] { processor.drainInline(); });
    }

    // The threads end first, then the selector loses its raw pointer, and only then is the support
    // destroyed. On an exchange that is not started, stop returns at once and the other two steps
    // still run.
    ~ExchangeImpl() {
        stop();
        selector.publishLegacySupport(nullptr);
        legacy_.reset();
    }

    void bind(const ExchangeConfigurationInformation& configuration);
    void start();
    void stop();
    void initialiseLegacyClientSupport();
    void shutdownLegacyClientSupport();
    void addLegacyClientHandler(std::string serviceName, Exchange::LegacyHandlerFactory factory);

private:
    using Header = nanomsg::NanoMsgHeader;
    using Message = core::transport::Message;

    // One period shared by the dispatcher, the pump and the legacy support. It stands first
    // because the initialisers below read it.
    const std::chrono::milliseconds timeout{2500};
    const boost::uuids::uuid instance;
    nanomsg::NanoMessageConnection socket;
    ExchangeMessageInputQueue input;
    ExchangeHousekeeper housekeeper;
    ExchangeRouting routing{housekeeper};
    ExchangeTransportQueues queues;
    ExchangeAdmissionFilter admission{routing};
    // Must stand after the socket its functions write to and before the dispatcher, which is built
    // from it.
    const ExchangeSenders senders;
    ExchangeMessageDispatcher dispatcher{senders, instance, timeout};
    ExchangeInputSelector selector{socket, input, routing, admission, dispatcher};
    ExchangeOutgoingMessagePump pump{input, dispatcher, routing, queues, timeout};
    ExchangeEndpointClearer clearer{pump, routing, dispatcher, queues};
    // Last of the pipeline parts because it refers to nearly all of them; it is therefore
    // destroyed before them.
    ExchangeMessageProcessor processor;

    // True only once both the processor and the selector have started, and cleared as the last but
    // one step of stop.
    std::atomic<bool> started{false};
    // Lets one caller through stop; another that arrives meanwhile returns without waiting for the
    // first to finish.
    std::atomic<bool> stopping{false};
    core::container::ServiceContainer& container_;
    // Owns the support; the selector only holds a raw pointer, which has to be replaced or cleared
    // before this one lets go.
    std::unique_ptr<legacyclientsupport::LegacyClientSupport> legacy_;
};

void ExchangeImpl::initialiseLegacyClientSupport() {
    auto* transport = container_.getTransport();
    if (!transport) throw std::runtime_error("Exchange was constructed from a container with no local dispatcher");
    core::serviceutils::Context context(container_.getNodeID(), instance, container_, transport,
                                        [c = &container_] { return c->generateRandomUUID(); });
    auto support = std::make_unique<legacyclientsupport::LegacyClientSupport>(context, socket, timeout);
    // The selector gets the new pointer first. The assignment below then destroys any earlier
    // support, which by that time is no longer published. Moving the unique_ptr leaves the
    // published address unchanged.
    selector.publishLegacySupport(support.get());
    legacy_ = std::move(support);
}

void ExchangeImpl::shutdownLegacyClientSupport() {
    if (!legacy_) return;
    // Unpublished before it is stopped and destroyed, so the selector is not left with a pointer
    // to a dead object.
    selector.publishLegacySupport(nullptr);
    legacy_->stop();
    legacy_.reset();
}

void ExchangeImpl::addLegacyClientHandler(std::string serviceName, Exchange::LegacyHandlerFactory factory) {
    // A handler added before initialiseLegacyClientSupport is dropped, not kept for later, so that
    // call has to come first.
    if (legacy_) legacy_->addHandler(std::move(serviceName), std::move(factory));
}

void ExchangeImpl::bind(const ExchangeConfigurationInformation& configuration) {
    std::set<std::string> principals;
    std::vector<std::string> addresses;
    // An empty set counts as no principals. Otherwise the first in sorted order selects the
    // addresses: {"b", "a"} uses those of "a", while each bind gets the whole set.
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
            // Success moves on to the next address; only a failed bind reaches the shutdown below.
            // With three addresses and a failure on the second, the third is never tried.
            continue;
        } catch (const std::exception& e) {
            failure = "Failed to bind endpoint " + address + ": " + e.what();
        } catch (...) {
            failure = "Failed to bind endpoint " + address;
        }
        try {
            socket.shutdown();
        } catch (...) {
            // The bind failure is what the caller hears; a failing shutdown adds nothing to it.
        }
        throw std::runtime_error(failure);
    }
}

void ExchangeImpl::start() {
    if (started.load()) return;
    // The processor runs before the selector, so there is someone to handle input as soon as it is
    // read.
    processor.start();
    try {
        selector.start();
    } catch (...) {
        // Undoes the processor's start when the selector cannot run. The stop request comes before
        // the wake, so that a processor waiting on the input queue finds it when it wakes; without
        // the wake the join could hang. The started flag stays false and the caller gets the
        // selector's exception.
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
    // The source of input ends first, then the processor that consumes it. The pump follows only
    // after the join, because the processor and its clearer still use it until then, and the
    // housekeeper goes last.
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
    // The same test as in bind: an absent set and an empty one both leave this section out.
    if (configuration.AdditionalPrincipals && !configuration.AdditionalPrincipals->empty()) {
        out << "\t AdditionalPrincipals: \n";
        for (const auto& principal : *configuration.AdditionalPrincipals) out << "\t\t" << principal << "\n";
    }
    return out;
}

// Passes an empty callback, so the processor has to cope with a function that has no target.
Exchange::Exchange(core::container::ServiceContainer& container) : Exchange(container, {}) {}

Exchange::Exchange(core::container::ServiceContainer& container, TransportRemovedCallback transportRemoved)
    : impl_(std::make_unique<ExchangeImpl>(container, std::move(transportRemoved))) {}

// Defaulted here, where ExchangeImpl is complete, as its unique_ptr needs for the deletion.
Exchange::~Exchange() = default;

void Exchange::bind(const ExchangeConfigurationInformation& configuration) { impl_->bind(configuration); }
void Exchange::start() { impl_->start(); }
void Exchange::stop() { impl_->stop(); }
void Exchange::initialiseLegacyClientSupport() { impl_->initialiseLegacyClientSupport(); }
void Exchange::shutdownLegacyClientSupport() { impl_->shutdownLegacyClientSupport(); }
void Exchange::addLegacyClientHandler(std::string serviceName, LegacyHandlerFactory factory) {
    impl_->addLegacyClientHandler(std::move(serviceName), std::move(factory));
}

}  // namespace agent::nanomsgexchange
