#pragma once
// The message exchange on its own nanomsg socket: client transports of
// other processes register with it and send requests, results and one-way
// messages to each other through it.
//
//   agent::nanomsgexchange::Exchange exchange(container);
//   exchange.bind(configuration);    // every address, before start
//   exchange.start();
//   exchange.initialiseLegacyClientSupport();   // older clients answered per service name
//   exchange.addLegacyClientHandler("storage", makeStorageSupport);
//   exchange.stop();                 // also done by the destructor
//   exchange.shutdownLegacyClientSupport();
//
// A datagram that is no exchange message (an unregistered peer's request)
// gets an empty reply, unless legacy client support takes it. The exchange authenticates no client: principals are
// passed to the socket's bind as they are. After `stop` the pump and the
// housekeeper are gone for good: a later `start` handles input again but
// delivers nothing.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "agent/legacyclientsupport/ILegacyClientSupport.h"
#include "agent/utils/ExchangeAddressesConfigurator.h"

namespace agent::core::container {
class ServiceContainer;
}

namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::nanomsgexchange {

struct ExchangeConfigurationInformation : utils::ExchangeAddressesConfigurator {
    using utils::ExchangeAddressesConfigurator::ExchangeAddressesConfigurator;

    std::optional<std::set<std::string>> AdditionalPrincipals;
};

std::ostream& operator<<(std::ostream& out, const ExchangeConfigurationInformation& configuration);

class ExchangeImpl;

class Exchange {
public:
    using TransportRemovedCallback = std::function<void(std::uint32_t endpointID)>;
    using LegacyHandlerFactory =
        std::function<std::unique_ptr<legacyclientsupport::ILegacyClientSupport>(directory::DirectoryServiceClient&)>;

    explicit Exchange(core::container::ServiceContainer& container);
    // transportRemoved is called with the endpoint id of every transport
    // that deregisters or is disconnected.
    Exchange(core::container::ServiceContainer& container, TransportRemovedCallback transportRemoved);
    ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Throws std::runtime_error "Failed to bind endpoint <address>: <why>";
    // the socket is then closed and start fails.
    void bind(const ExchangeConfigurationInformation& configuration);
    // Nothing when started. Throws "Socket must be open before attempting
    // to start" when the socket was never bound or a bind failed.
    void start();
    // Nothing when not started.
    void stop();

    // Answers legacy frames from now on, "directory" at once; replaces a
    // support made before. Throws std::runtime_error "Exchange was
    // constructed from a container with no local dispatcher" when the
    // container has no transport.
    void initialiseLegacyClientSupport();
    // Stops and removes the support; nothing when there is none.
    void shutdownLegacyClientSupport();
    // A handler for serviceName while that service runs; nothing without
    // legacy support. Throws what the directory throws when it cannot be
    // asked for the service's start and stop.
    void addLegacyClientHandler(std::string serviceName, LegacyHandlerFactory factory);

private:
    std::unique_ptr<ExchangeImpl> impl_;
};

}  // namespace agent::nanomsgexchange
