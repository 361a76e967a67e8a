// Arbitrary bytes as the service's answer to each operation of the
// message-passing client, handled as a waiting caller would: a result or
// an error, never a crash, and never more read bytes than were asked for.
// The first byte is the request id the answer is matched against.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <future>

#include "ResultHandling.h"

using namespace agent::persistentstorage;
using agent::core::transport::Message;
using agent::core::transport::ReplyFuture;

namespace {

template <typename T>
void answer(const std::uint8_t* data, std::size_t size, const client::AnswerHandler<T>& handler) {
    client::SendFunction send = [data, size](Message) {
        std::promise<Message> reply;
        reply.set_value(Message(data, size));
        return ReplyFuture(reply.get_future(), std::chrono::milliseconds(1000));
    };
    std::vector<messages::RequestItem> request(1);
    try {
        if constexpr (std::is_void_v<T>) {
            client::postToServiceAndGetResponseImpl(request, send, handler).get();
        } else {
            auto result = client::postToServiceAndGetResponseImpl(request, send, handler).get();
            if constexpr (std::is_same_v<T, std::pair<bool, client::Bytes>>) {
                if (result.second.size() > 64) std::abort();
            }
        }
    } catch (const std::exception&) {
        // an error for the caller
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::int32_t id = data[0];
    ++data;
    --size;
    foundation::log::setLevelMask("agent::persistentstorageclient", 0);
    answer(data, size, client::openStreamHandler(id));
    answer(data, size, client::closeStreamHandler(id));
    answer(data, size, client::readHandler(id, 64));
    answer(data, size, client::writeHandler(id));
    answer(data, size, client::seekHandler(id));
    answer(data, size, client::flushHandler(id));
    answer(data, size, client::listFolderContentsHandler(id));
    answer(data, size, client::removeFolderHandler(id));
    answer(data, size, client::removeFileHandler(id));
    answer(data, size, client::getLastModifiedHandler(id));
    answer(data, size, client::setLastModifiedHandler(id));
    answer(data, size, client::reserveSharedStreamHandler(id));
    answer(data, size, client::freeSharedStreamHandler(id));
    answer(data, size, client::openSharedStreamHandler(id));
    answer(data, size, client::getSharedStreamModeHandler(id));
    answer(data, size, client::addCustomRootFolderHandler(id));
    answer(data, size, client::removeCustomRootFolderHandler(id));
    return 0;
}
