#pragma once
// The answer side of the message-passing client: sending with a deferred
// continuation, the answer handler of each operation and ready futures.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <future>
#include <ios>
#include <string>
#include <utility>
#include <vector>

#include "agent/core/transport/ReplyFuture.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceRequest.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceResponse.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::persistentstorage::client {

using Response = ::persistentstorageinterfaces_persistentstorageserviceresponse::PersistentStorageServiceResponse;
using SendFunction = std::function<core::transport::ReplyFuture(core::transport::Message)>;
template <typename T>
using AnswerHandler = std::function<T(Response, bool)>;

using Bytes = std::vector<std::uint8_t>;
using Entries = std::vector<std::pair<std::string, bool>>;
using Opened = std::pair<bool, boost::uuids::uuid>;

// The library's channel, shared by the client and the devices.
foundation::log::diagnostic_logger& clientChannel();
// "Exception caught: " and the chain of the exception being handled, at 16.
void logCaught();

template <typename T>
std::future<T> makeReadyFuture(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}
std::future<void> makeReadyFuture();

// Encodes items, hands them to send and returns the deferred answer; a
// failure on the way is logged and gives the handler's result for a lost
// answer, ready (or its error, ready).
template <typename T>
std::future<T> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>& items,
                                               const SendFunction& send, const AnswerHandler<T>& handler);

AnswerHandler<Opened> openStreamHandler(std::int32_t requestId);
AnswerHandler<bool> closeStreamHandler(std::int32_t requestId);
AnswerHandler<std::pair<bool, Bytes>> readHandler(std::int32_t requestId, std::uint64_t count);
AnswerHandler<bool> writeHandler(std::int32_t requestId);
AnswerHandler<std::streampos> seekHandler(std::int32_t requestId);
AnswerHandler<void> flushHandler(std::int32_t requestId);
AnswerHandler<Entries> listFolderContentsHandler(std::int32_t requestId);
AnswerHandler<void> removeFolderHandler(std::int32_t requestId);
AnswerHandler<void> removeFileHandler(std::int32_t requestId);
AnswerHandler<boost::posix_time::ptime> getLastModifiedHandler(std::int32_t requestId);
AnswerHandler<void> setLastModifiedHandler(std::int32_t requestId);
AnswerHandler<boost::uuids::uuid> reserveSharedStreamHandler(std::int32_t requestId);
AnswerHandler<void> freeSharedStreamHandler(std::int32_t requestId);
AnswerHandler<Opened> openSharedStreamHandler(std::int32_t requestId);
AnswerHandler<std::pair<bool, bool>> getSharedStreamModeHandler(std::int32_t requestId);
AnswerHandler<boost::uuids::uuid> addCustomRootFolderHandler(std::int32_t requestId);
AnswerHandler<void> removeCustomRootFolderHandler(std::int32_t requestId);

// What a read yields when its answer is lost: end of file, no bytes.
inline std::pair<bool, Bytes> lostRead() { return {true, {}}; }

}  // namespace agent::persistentstorage::client
