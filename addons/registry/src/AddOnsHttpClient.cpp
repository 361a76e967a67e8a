/*
 * Hands out an HTTP client through a holder object kept separately for each thread. The first
 * getInstance call on a thread creates the holder, whose constructor fetches the client service;
 * later calls on that thread return the same client.
 */
#include "addons/http_client/AddOnsHttpClient.h"

#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/usm/scoped_singletons.h"

namespace addons::http_client {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::http_client::AddOnsHttpClient");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

// The slot number is drawn once and shared by all threads; each thread's store files its own
// holder under it.
std::size_t holderSlot() {
    static const std::size_t id = foundation::usm::getNextID();
    return id;
}

}  // namespace

AddOnsHttpClient::AddOnsHttpClient()
    : client_(foundation::cppmicroservices::getService<foundation::httpclient_core::HttpClient>()) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
}

std::shared_ptr<foundation::httpclient_core::HttpClient> AddOnsHttpClient::getInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // The thread's store frees the holder when the thread ends; the pointer
    // here only spares later calls the store's look-up.
    thread_local AddOnsHttpClient* holder = nullptr;
    if (!holder)
        holder = static_cast<AddOnsHttpClient*>(
            foundation::usm::thisthread::findOrInsert(holderSlot(), foundation::usm::own(new AddOnsHttpClient())));
    return holder->client_;
}

}  // namespace addons::http_client
