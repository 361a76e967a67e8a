#pragma once
// The pair of routers a node's components use: the router to and from the
// transports and the local router. It owns neither; both must outlive it.

#include "agent/spf/messaging/LocalRouter.h"
#include "agent/spf/messaging/Router.h"

namespace agent::spf::messaging {

class ConsumerFacingRouter {
public:
    ConsumerFacingRouter(Router* router, LocalRouter* localRouter) : router_(router), localRouter_(localRouter) {}

    Router* getRouter() const { return router_; }
    LocalRouter* getLocalRouter() const { return localRouter_; }

    // A handler that passes each message it gets on to the local router as
    // one that came from the transport (LocalRouter::sendTo with true).
    MessageHandler getLocalHandlerForRouting() const;

private:
    Router* router_;
    LocalRouter* localRouter_;
};

}  // namespace agent::spf::messaging
