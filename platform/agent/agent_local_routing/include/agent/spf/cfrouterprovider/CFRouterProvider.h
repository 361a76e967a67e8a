#pragma once
// Gives the node's components its consumer-facing router; keeps both
// routers alive as long as the provider lives.
//
//   auto provider = std::make_shared<CFRouterProvider>(router, localRouter);
//   ConsumerFacingRouter* cf = provider->getConsumerFacingRouter();

#include <memory>

#include "agent/spf/messaging/ConsumerFacingRouter.h"

namespace agent::spf::cfrouterprovider {

class CFRouterProvider {
public:
    // Throws std::invalid_argument "CFRouterProvider needs both routers" for an empty pointer.
    CFRouterProvider(std::shared_ptr<messaging::Router> router, std::shared_ptr<messaging::LocalRouter> localRouter);
    virtual ~CFRouterProvider();

    // Lives as long as the provider.
    virtual messaging::ConsumerFacingRouter* getConsumerFacingRouter();

private:
    std::shared_ptr<messaging::Router> router_;
    std::shared_ptr<messaging::LocalRouter> localRouter_;
    messaging::ConsumerFacingRouter consumerRouter_;
};

}  // namespace agent::spf::cfrouterprovider
