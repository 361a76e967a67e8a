#pragma once
// A service-level feature control mirrored into a factory configuration
// record of "serviceLevelFctrls_configuration" with the properties "fctrl"
// and "enabled"; the gate bundle's second component turns each record into a
// cppms::fctrl_service_int service.
//
// As with the bundle packages, the registration task and the callback reach
// the object through a guard its destructor closes first.

#include <boost/signals2/connection.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <cppmicroservices/asyncworkservice/AsyncWorkService.h>
#include <cppmicroservices/cm/ConfigurationAdmin.h>

#include "FctrlHeaders.h"

namespace cppms {

constexpr const char* kServiceLevelPid = "serviceLevelFctrls_configuration";

class ServiceLevelFctrl {
public:
    ServiceLevelFctrl(const std::string& name, std::unique_ptr<foundation::feature::IFeature> fctrl,
                      const std::shared_ptr<cppmicroservices::async::AsyncWorkService>& aws,
                      std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> configAdmin, LogCallback log);
    ~ServiceLevelFctrl();
    ServiceLevelFctrl(const ServiceLevelFctrl&) = delete;
    ServiceLevelFctrl& operator=(const ServiceLevelFctrl&) = delete;

    // With `mutex` held. Throws BadAnyCastException "ref_any_cast" when the
    // record's "enabled" is not a bool; the record then stays as it is.
    void refresh();
    void update(const std::string& name, bool enabled);

private:
    struct Guard;
    void registerCallback();

    std::unique_ptr<foundation::feature::IFeature> feature;
    std::future<void> registration;
    std::mutex mutex;
    std::shared_ptr<cppmicroservices::service::cm::Configuration> configuration;
    std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> configAdmin;
    LogCallback log;
    boost::signals2::scoped_connection connection;
    std::shared_ptr<Guard> guard;
};

}  // namespace cppms
