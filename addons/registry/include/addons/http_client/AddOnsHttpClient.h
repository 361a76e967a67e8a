#pragma once
// The HTTP client service the add-on downloads use, looked up once per
// thread.
//
//   auto client = addons::http_client::AddOnsHttpClient::getInstance();
//   if (!client) ...   // no HTTP client service was published
//
// The holder of a thread is made on its first call there and keeps what the
// look-up found (possibly nothing) until the thread ends.

#include <memory>

#include "foundation/httpclient_core/HttpClient.h"

namespace addons::http_client {

class AddOnsHttpClient {
public:
    static std::shared_ptr<foundation::httpclient_core::HttpClient> getInstance();

    AddOnsHttpClient();

private:
    std::shared_ptr<foundation::httpclient_core::HttpClient> client_;
};

}  // namespace addons::http_client
