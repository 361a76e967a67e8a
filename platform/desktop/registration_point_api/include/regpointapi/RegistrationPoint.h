#pragma once
// A listener of the registration framework: told when resources of the
// namespaces it registered for are registered, unregistered, enabled,
// disabled or updated, and of the list present when it was registered.
// The framework calls it on threads of its own.

#include <vector>

#include "regfwkdatastructures/Resources.h"

namespace regpointapi {

class RegistrationPoint {
public:
    virtual ~RegistrationPoint() = default;
    virtual void registered(const regfwkdatastructures::ResourceInformation& resource) = 0;
    virtual void unregistered(const regfwkdatastructures::ResourceInformation& resource) = 0;
    virtual void enabled(const regfwkdatastructures::ResourceInformation& resource) = 0;
    virtual void disabled(const regfwkdatastructures::ResourceInformation& resource) = 0;
    virtual void updated(const regfwkdatastructures::ResourceInformation& resource) = 0;
    virtual void initialListReceived(const std::vector<regfwkdatastructures::ResourceInformation>& resources) = 0;
};

}  // namespace regpointapi
