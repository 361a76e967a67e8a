#pragma once
// The services of the feature-gate bundle.
//
// cppms::Fctrl: the gate itself; filterBundles drops from a list the bundles
// whose feature controls are off, as the gate's find hook does.
//
// cppms::fctrl_service_int: one service per service-level feature control,
// carrying the properties "fctrl" (the control's name) and "enabled"; a
// service that needs control NAME looks for it with "(fctrl=NAME)".

#include <vector>

#include <cppmicroservices/Framework.h>

namespace cppms {

class Fctrl {
public:
    virtual ~Fctrl() = default;
    virtual void filterBundles(std::vector<cppmicroservices::Bundle>& bundles) = 0;
};

class fctrl_service_int {
public:
    virtual ~fctrl_service_int() = default;
};

}  // namespace cppms
