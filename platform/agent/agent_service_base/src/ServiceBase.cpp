/*
 * Ties a service to its container: attach() stores the shared context and the instance uuid that
 * the other methods read.
 */
#include "agent/core/service/ServiceBase.h"

#include <boost/uuid/random_generator.hpp>
#include <stdexcept>

namespace agent::core::service {

serviceutils::ServiceReference ServiceBase::getServiceReference() const {
    return serviceutils::ServiceReference(serviceName(), instance_,
                                          context_ ? context_->getNodeID() : boost::uuids::uuid{});
}

void ServiceBase::attach(const StartupConfiguration& configuration) {
    // Sharing ownership keeps the context alive for as long as the service holds it.
    context_ = configuration.getSharedContext();
    instance_ = context_->getInstance();
}

boost::uuids::uuid ServiceBase::generateUUID() const {
    if (context_) return context_->generateUUID();
    // Used before attach(); one generator per thread means concurrent callers share no generator
    // state.
    thread_local boost::uuids::random_generator generator;
    return generator();
}

void ServiceBase::postServiceWorkToThreadPool(std::function<void()> work) const {
    if (!context_) throw std::logic_error("Service is not attached to a container");
    context_->post(std::move(work));
}

}  // namespace agent::core::service
