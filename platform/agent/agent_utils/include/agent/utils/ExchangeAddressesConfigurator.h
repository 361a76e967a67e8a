#pragma once
// Where the exchange's socket listens and where client transports find it.
//
//   agent::utils::ExchangeAddressesConfigurator config({"ipc:///run/agent/exchange", "tcp://127.0.0.1:5555"});
//   for (const auto& a : config.getExchangeAddresses()) socket.bind(a, {});
//
// The default constructor reads AGENT_EXCHANGE_ADDRESSES (addresses
// separated by commas or spaces); without it the one default address is
// defaultExchangeAddress. A principal may have addresses of its own
// (setAddressesFor); one without gets the common list.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agent::utils {

inline constexpr const char* defaultExchangeAddress = "ipc:///tmp/agent-exchange.ipc";

class ExchangeAddressesConfigurator {
public:
    ExchangeAddressesConfigurator();
    explicit ExchangeAddressesConfigurator(std::vector<std::string> addresses);
    virtual ~ExchangeAddressesConfigurator() = default;

    // The addresses for principal (its own, else the common list), in order.
    std::vector<std::string> getExchangeAddresses(const std::optional<std::string>& principal = std::nullopt) const;
    void setAddressesFor(const std::string& principal, std::vector<std::string> addresses);

private:
    std::vector<std::string> addresses_;
    std::map<std::string, std::vector<std::string>> byPrincipal_;
};

}  // namespace agent::utils
