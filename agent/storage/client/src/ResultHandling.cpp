/*
 * Carries a batch of storage requests to the service and turns the reply into a typed result.
 * postToServiceAndGetResponseImpl encodes the items, sends them and leaves decoding to a
 * continuation, which passes the decoded answer and a success flag to an answer handler. The
 * handlers are made by the factories at the end, bound to one request id; they search the answer
 * with walk and apply a rule to the items found. A lost answer becomes a fallback value where
 * there is a result to return, and an exception where there is none.
 */
#include "ResultHandling.h"

#include <avro/Exception.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <optional>
#include <stdexcept>
#include <type_traits>

#include "agent/core/serviceutils/Then.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorage/messages/Conversions.h"

namespace agent::persistentstorage::client {

namespace rs = messages::response;
using messages::ResponseItem;

namespace {

constexpr std::uint32_t kCaught = 16;

// Item is deduced from the getter a factory passes, so naming the getter fixes both the branch and
// the type its rule receives.
template <typename Item>
using Getter = const Item& (ResponseItem::*)() const;

// Visits the items that answer request id in the branch of get, in order,
// until visit says it has its result; items of another branch are logged
// and skipped. The handler owns its copy of the answer, so visit may move
// bytes out of an item instead of copying them.
template <typename Item, typename Visit>
void walk(Response& answer, std::int32_t id, Getter<Item> get, Visit visit) {
    for (auto& item : answer.responses) {
        Item* r = nullptr;
        // Only the getter is inside the try. An exception thrown by visit must reach the caller
        // and not be mistaken for an item of another branch.
        try {
            // The getter is const, but the item belongs to the non-const answer, so casting the
            // const away to move data out of it is defined.
            r = const_cast<Item*>(&(item.*get)());
        } catch (const avro::Exception&) {
            logCaught();
            continue;
        }
        // Several items may carry the same id. For id 7 and items 5, 7, 7, the first is passed
        // over, and the last is visited only if visit returned false for the one before it.
        if (r->requestId == id && visit(*r)) return;
    }
}

// rule gives the result, or nothing to let the walk go on.
template <typename T, typename Item, typename Rule>
AnswerHandler<T> valued(std::int32_t id, Getter<Item> get, T fallback, Rule rule) {
    return [id, get, fallback, rule](Response answer, bool success) -> T {
        // The answer is not looked at here, since a decoding that failed midway may have left some
        // items in it.
        if (!success) return fallback;
        std::optional<T> result;
        walk(answer, id, get, [&](Item& r) {
            result = rule(r);
            // This asks whether there is a result, not what it is: an optional<bool> holding false
            // ends the walk just as true does.
            return result.has_value();
        });
        // The result is moved out, but the fallback is copied, so the handler can be called again
        // and still has it.
        return result ? std::move(*result) : fallback;
    };
}

std::runtime_error noAnswer(std::int32_t id) {
    return std::runtime_error("No answer to storage request " + std::to_string(id));
}

// A call without a result completes only on its own answer item: a lost
// one is an error, not a silent success.
template <typename Item, typename Rule>
AnswerHandler<void> completing(std::int32_t id, Getter<Item> get, Rule rule) {
    return [id, get, rule](Response answer, bool success) {
        bool answered = false;
        if (success)
            walk(answer, id, get, [&](const Item& r) {
                // The rule runs before the answer is counted. If it throws, its own message
                // reaches the caller instead of the one from noAnswer.
                rule(r);
                answered = true;
                return true;
            });
        // Covers both an answer that could not be decoded and one that decoded but holds no item
        // of this branch and id.
        if (!answered) throw noAnswer(id);
    };
}

// The arrival of the item is the whole result; nothing in it is examined.
template <typename Item>
AnswerHandler<void> acknowledged(std::int32_t id, Getter<Item> get) {
    return completing(id, get, [](const Item&) {});
}

// Only the Invalid status raises an error; other statuses complete the call. The text is kept as a
// bare pointer, so it must outlive the handler, as the string literals passed below do.
template <typename Item>
AnswerHandler<void> checked(std::int32_t id, Getter<Item> get, const char* invalidText) {
    return completing(id, get, [invalidText](const Item& r) {
        if (r.status == rs::EntryAccessStatus::Invalid) throw std::runtime_error(invalidText);
    });
}

// Runs the handler as for a lost answer and stores what comes out. With writeHandler(5) the future
// holds false; with flushHandler(5) its get() throws "No answer to storage request 5".
template <typename T>
std::future<T> readyResultOf(const AnswerHandler<T>& handler) {
    std::promise<T> promise;
    try {
        // A void promise takes no value, so the two forms need separate branches, of which only
        // the fitting one is compiled.
        if constexpr (std::is_void_v<T>) {
            handler(Response{}, false);
            promise.set_value();
        } else {
            promise.set_value(handler(Response{}, false));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    return promise.get_future();
}

}  // namespace

foundation::log::diagnostic_logger& clientChannel() {
    // Created on the first call, so the channel also works for code that logs during static
    // initialization.
    static foundation::log::diagnostic_logger channel("agent::persistentstorageclient");
    return channel;
}

void logCaught() {
    FOUNDATION_DIAG_LOG(clientChannel(), kCaught,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

std::future<void> makeReadyFuture() {
    std::promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

// The handler is copied into the continuation because the parameter is a reference and the
// continuation can outlive this call. The outer try covers encoding and sending; the inner one
// covers decoding alone, so an error the handler throws is not logged as a decoding failure.
template <typename T>
std::future<T> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>& items,
                                               const SendFunction& send, const AnswerHandler<T>& handler) {
    try {
        core::transport::Message message;
        messages::encodeAvroMessage(items, message);
        return core::serviceutils::then(send(std::move(message)), [handler](core::transport::Message answer) -> T {
            Response decoded;
            bool success = true;
            try {
                // The const reference selects the const begin and end of the message.
                const auto& bytes = answer;
                messages::decodeAvroMessage(decoded.responses, bytes.begin(), bytes.end());
            } catch (...) {
                logCaught();
                success = false;
            }
            return handler(std::move(decoded), success);
        });
    } catch (...) {
        logCaught();
        return readyResultOf(handler);
    }
}

// The template's body exists only in this source file, so callers link against these
// instantiations. A handler with a new result type needs a line of its own here, or its callers
// fail to link.
template std::future<void> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                           const SendFunction&, const AnswerHandler<void>&);
template std::future<bool> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                           const SendFunction&, const AnswerHandler<bool>&);
template std::future<boost::uuids::uuid> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                                         const SendFunction&,
                                                                         const AnswerHandler<boost::uuids::uuid>&);
template std::future<Opened> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                             const SendFunction&, const AnswerHandler<Opened>&);
template std::future<std::pair<bool, bool>> postToServiceAndGetResponseImpl(
    const std::vector<messages::RequestItem>&, const SendFunction&, const AnswerHandler<std::pair<bool, bool>>&);
template std::future<std::pair<bool, Bytes>> postToServiceAndGetResponseImpl(
    const std::vector<messages::RequestItem>&, const SendFunction&, const AnswerHandler<std::pair<bool, Bytes>>&);
template std::future<std::streampos> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                                     const SendFunction&,
                                                                     const AnswerHandler<std::streampos>&);
template std::future<Entries> postToServiceAndGetResponseImpl(const std::vector<messages::RequestItem>&,
                                                              const SendFunction&, const AnswerHandler<Entries>&);
template std::future<boost::posix_time::ptime> postToServiceAndGetResponseImpl(
    const std::vector<messages::RequestItem>&, const SendFunction&, const AnswerHandler<boost::posix_time::ptime>&);

// A status other than Success yields no result, so the walk goes on to a later item with this id.
// If none succeeds, the caller gets {false, nil id} and must test the flag before using the id.
AnswerHandler<Opened> openStreamHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_OpenFileStreamResponse, Opened{false, {}},
                  [](const rs::OpenFileStreamResponse& r) -> std::optional<Opened> {
                      if (r.status != rs::OpenFileStreamResponseStatus::Success) return std::nullopt;
                      return Opened{true, messages::fromWire(r.streamId)};
                  });
}

AnswerHandler<bool> closeStreamHandler(std::int32_t id) {
    // The answer's status is the result: a close the service refused is no success.
    return valued(id, &ResponseItem::get_CloseFileStreamResponse, false, [](const rs::CloseFileStreamResponse& r) {
        // The first matching item decides: a refused close is a result of false here, not a reason
        // to go on as in openStreamHandler.
        return std::optional<bool>(r.status == rs::CloseFileStreamResponseStatus::Success);
    });
}

// An answer may be shorter than count but not longer. For a read of 4096, an item with 100 bytes
// and eof unset gives {false, those 100 bytes}, while one with 4097 bytes throws.
AnswerHandler<std::pair<bool, Bytes>> readHandler(std::int32_t id, std::uint64_t count) {
    return valued(id, &ResponseItem::get_ReadResponse, lostRead(),
                  [id, count](rs::ReadResponse& r) -> std::optional<std::pair<bool, Bytes>> {
                      if (r.data.size() > count)
                          throw std::runtime_error("Storage request " + std::to_string(id) + " answered " +
                                                   std::to_string(r.data.size()) + " bytes for a read of " +
                                                   std::to_string(count));
                      // The bytes are moved out of the item, which is why this rule takes it by
                      // non-const reference.
                      return std::pair<bool, Bytes>{r.eof, std::move(r.data)};
                  });
}

AnswerHandler<bool> writeHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_WriteResponse, false, [](const rs::WriteResponse& r) -> std::optional<bool> {
        if (r.status != rs::WriteResponseStatus::Success) return std::nullopt;
        return true;
    });
}

// The fallback of -1 is the iostreams value for a failed seek. The position in the answer is
// passed on with no status checked.
AnswerHandler<std::streampos> seekHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_SeekResponse, std::streampos(std::streamoff(-1)),
                  [](const rs::SeekResponse& r) { return std::optional<std::streampos>(std::streamoff(r.position)); });
}

AnswerHandler<void> flushHandler(std::int32_t id) { return acknowledged(id, &ResponseItem::get_FlushResponse); }

// Uses walk directly, because the entries of all matching items are collected instead of the first
// result being taken. A lost answer gives an empty list, which the caller cannot tell from an
// empty folder.
AnswerHandler<Entries> listFolderContentsHandler(std::int32_t id) {
    return [id](Response answer, bool success) {
        Entries entries;
        if (!success) return entries;
        walk(answer, id, &ResponseItem::get_ListFolderContentsResponse, [&](rs::ListFolderContentsResponse& r) {
            // The throw also discards entries collected from earlier items.
            if (r.status == rs::EntryAccessStatus::Invalid) throw std::runtime_error("invalid entry requested");
            for (auto& e : r.entries) entries.emplace_back(std::move(e.name), e.isFolder);
            // Returning false keeps the walk going, so a listing split over several items comes
            // back whole and in order.
            return false;
        });
        return entries;
    };
}

AnswerHandler<void> removeFolderHandler(std::int32_t id) {
    return checked(id, &ResponseItem::get_removeFolderResponse, "Invalid entry requested for removeFolder");
}

AnswerHandler<void> removeFileHandler(std::int32_t id) {
    return checked(id, &ResponseItem::get_removeFileResponse, "Invalid entry requested for removeFile");
}

// The fallback is not_a_date_time, to be tested for before calculating with the value. The time is
// expected undelimited with a T between date and time, as in YYYYMMDDTHHMMSS; text that does not
// parse raises an exception from the future.
AnswerHandler<boost::posix_time::ptime> getLastModifiedHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_getLastModifiedResponse, boost::posix_time::ptime(),
                  [](const rs::getLastModifiedResponse& r) {
                      if (r.status == rs::EntryAccessStatus::Invalid)
                          throw std::runtime_error("Invalid entry requested for getLastModified");
                      return std::optional<boost::posix_time::ptime>(
                          boost::date_time::parse_iso_time<boost::posix_time::ptime>(r.time, 'T'));
                  });
}

AnswerHandler<void> setLastModifiedHandler(std::int32_t id) {
    return checked(id, &ResponseItem::get_setLastModifiedResponse, "Invalid entry requested for setLastModified");
}

// No status is examined, so a nil id is the only sign of a lost answer.
AnswerHandler<boost::uuids::uuid> reserveSharedStreamHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_reserveSharedStreamResponse, boost::uuids::uuid{},
                  [](const rs::reserveSharedStreamResponse& r) {
                      return std::optional<boost::uuids::uuid>(messages::fromWire(r.streamId));
                  });
}

AnswerHandler<void> freeSharedStreamHandler(std::int32_t id) {
    return acknowledged(id, &ResponseItem::get_freeSharedStreamResponse);
}

AnswerHandler<Opened> openSharedStreamHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_openSharedStreamResponse, Opened{false, {}},
                  [](const rs::openSharedStreamResponse& r) -> std::optional<Opened> {
                      if (r.status != rs::OpenSharedStreamResponseStatus::Success) return std::nullopt;
                      return Opened{true, messages::fromWire(r.streamId)};
                  });
}

// The order is write, then read, and getSharedStreamToken unpacks the pair in that order. A lost
// answer reads as no permission at all.
AnswerHandler<std::pair<bool, bool>> getSharedStreamModeHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_getSharedStreamModeResponse, std::pair<bool, bool>{false, false},
                  [](const rs::getSharedStreamModeResponse& r) {
                      return std::optional<std::pair<bool, bool>>({r.canWrite, r.canRead});
                  });
}

AnswerHandler<boost::uuids::uuid> addCustomRootFolderHandler(std::int32_t id) {
    return valued(id, &ResponseItem::get_addCustomRootResponse, boost::uuids::uuid{},
                  [](const rs::addCustomRootResponse& r) {
                      return std::optional<boost::uuids::uuid>(messages::fromWire(r.customRootId));
                  });
}

AnswerHandler<void> removeCustomRootFolderHandler(std::int32_t id) {
    return acknowledged(id, &ResponseItem::get_removeCustomRootResponse);
}

}  // namespace agent::persistentstorage::client
