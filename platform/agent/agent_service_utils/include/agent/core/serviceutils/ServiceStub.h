#pragma once
// A looked-up service: its reference, version, method addresses and
// metadata, and, once a transport is bound, a sender per method.
//
//   ServiceStub stub = directory.lookupServiceInstance(uuid, APIVersion(0, 1));
//   auto send = stub["doServiceWorkWrapper"];   // std::function<ReplyFuture(Message)>
//   Message answer = send(std::move(request)).get();
//
// operator[] throws std::out_of_range "Unknown method: <name>" for a method
// the stub does not have and std::runtime_error "Service stub has no
// transport" before bindTransport; the sender may be called from any thread.

#include <string>
#include <unordered_map>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/ServiceReference.h"
#include "agent/core/transport/Transport.h"

namespace agent::core::serviceutils {

class ServiceStub {
public:
    using Methods = std::unordered_map<std::string, transport::Address>;
    using Metadata = std::unordered_map<std::string, std::string>;
    using Sender = std::function<transport::ReplyFuture(transport::Message)>;

    ServiceStub() = default;
    ServiceStub(ServiceReference reference, APIVersion version, Methods methods, Metadata metadata)
        : reference_(std::move(reference)),
          version_(version),
          methods_(std::move(methods)),
          metadata_(std::move(metadata)) {}

    const ServiceReference& getServiceReference() const { return reference_; }
    const APIVersion& getVersion() const { return version_; }
    const Methods& getMethods() const { return methods_; }
    const Metadata& getMetadata() const { return metadata_; }
    // A default stub (nothing found) has no methods and a nil instance.
    bool empty() const { return methods_.empty() && reference_.getInstance().is_nil(); }

    // The transport must outlive every sender taken from the stub.
    void bindTransport(transport::Transport* transport) { transport_ = transport; }
    Sender operator[](const std::string& method) const;

private:
    ServiceReference reference_;
    APIVersion version_;
    Methods methods_;
    Metadata metadata_;
    transport::Transport* transport_ = nullptr;
};

}  // namespace agent::core::serviceutils
