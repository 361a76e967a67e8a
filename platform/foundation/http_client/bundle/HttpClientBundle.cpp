// The HTTP client bundle: registers the libcurl client as the HttpClient service.
#include <cppmicroservices/Framework.h>

#include "foundation/httpclient_core/HttpClient.h"

extern "C" __attribute__((visibility("default"))) void vy_bundle_start(cppmicroservices::BundleContext& context) {
    using foundation::httpclient_core::HttpClient;
    context.RegisterService<HttpClient>(foundation::httpclient_core::makeCurlHttpClient());
}
