/*
 * Turns storage calls into request messages for the service and hands back futures for the
 * answers. A method fills a record with a fresh request id, packs it through single, and posts it
 * with sendFunction and a handler built on the same id. The methods share the request counter, the
 * send function found once in the constructor, and the valid flag. Once invalidate has dropped
 * that flag, the methods that test it send nothing and return a future that is already complete.
 * Reads, writes, seeks and closes name a stream by the id that an earlier open call delivered, so
 * that open must have been answered first.
 */
#include "agent/persistentstorage/MessagePassingPersistentStorage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <limits>
#include <stdexcept>

#include "ResultHandling.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/messages/Conversions.h"
#include "fl/i18n/utf.h"
#include "foundation/core/diag/terminate.h"

namespace agent::persistentstorage {

namespace rq = messages::request;
using boost::uuids::uuid;
using client::makeReadyFuture;
using client::postToServiceAndGetResponseImpl;

namespace {

// Templated because the customRootId fields of the request records need only share set_uuid and
// set_null, not a common type. Absence is written as an explicit null, so the field is set on both
// paths.
template <typename Union>
void setCustomRoot(Union& field, const std::optional<uuid>& id) {
    if (id)
        field.set_uuid(messages::toWire(*id));
    else
        field.set_null();
}

// One request alone in its message: the client never batches. A record
// handed over as an rvalue is moved in (a write's bytes are not copied again).
template <typename Record, typename Set>
std::vector<messages::RequestItem> single(Record record, Set set) {
    // The item is built empty in place and then filled through the member pointer, so the setter
    // passed in decides which kind of request the message carries, for example set_Flush for a
    // flush.
    std::vector<messages::RequestItem> items(1);
    (items[0].*set)(std::move(record));
    return items;
}

// Fills the fields shared by requests that consist of nothing but an id, a location and an
// optional custom root. Requests with a further field, such as the open mode, the filter or the
// time, are filled in their own methods. A record type used here must have all five members under
// these names.
template <typename Record>
Record located(std::int32_t id, const std::string& folder, const std::string& path,
               const persistentstorageinterfaces::IPersistentStorageServiceProxy::Root& root,
               const std::optional<uuid>& customRootId) {
    Record r;
    r.requestId = id;
    r.folder = folder;
    r.path = path;
    r.root = messages::toWireRoot(root);
    setCustomRoot(r.customRootId, customRootId);
    return r;
}

}  // namespace

// Looks the service up once and keeps only its "doServiceWorkWrapper" entry, through which the
// later requests are sent. An error of the lookup leaves the constructor, so no object exists
// without a send function.
MessagePassingPersistentStorage::MessagePassingPersistentStorage(const std::string& folderName,
                                                                 directory::DirectoryServiceClient& directory)
    : requestCounter(0),
      sendFunction(directory.lookupUniqueServiceName("persistentstorage",
                                                     core::serviceutils::APIVersion(0, 1))["doServiceWorkWrapper"]),
      ownerFolderName(folderName),
      valid(true) {}

MessagePassingPersistentStorage::~MessagePassingPersistentStorage() = default;

std::int32_t MessagePassingPersistentStorage::nextRequestId() {
    // fetch_add returns the value before the addition, hence the extra 1: the counter starts at 0
    // and the first request gets id 1. The step is a single atomic one, so two threads calling at
    // the same time do not draw the same number.
    return static_cast<std::int32_t>(requestCounter.fetch_add(1) + 1);
}

std::future<std::pair<bool, uuid>> MessagePassingPersistentStorage::openStream(const std::string& folder,
                                                                               const std::string& path,
                                                                               std::ios_base::openmode openMode,
                                                                               const Root& root,
                                                                               OptionalId customRootId) {
    // After invalidation the answer looks like a refused open: false with the nil id. A device
    // treats it as such and stays closed, with no exception raised.
    if (!valid) return makeReadyFuture(client::Opened{false, {}});
    const auto id = nextRequestId();
    rq::OpenFileStream r;
    r.requestId = id;
    r.folder = folder;
    r.path = path;
    r.openMode = messages::toWireOpenMode(openMode);
    r.root = messages::toWireRoot(root);
    setCustomRoot(r.customRootId, customRootId);
    // The id goes both into the record and to the handler, and the two must stay equal, since the
    // handler knows its request by this number alone. The other methods follow the same pattern.
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_OpenFileStream), sendFunction,
                                           client::openStreamHandler(id));
}

std::future<uuid> MessagePassingPersistentStorage::reserveSharedStream(const std::string& folder,
                                                                       const std::string& path, const Root& root,
                                                                       OptionalId customRootId) {
    // The nil id stands for "nothing reserved" here, as the return type has no separate success
    // flag.
    if (!valid) return makeReadyFuture(uuid{});
    const auto id = nextRequestId();
    auto r = located<rq::reserveSharedStream>(id, folder, path, root, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_reserveSharedStream), sendFunction,
                                           client::reserveSharedStreamHandler(id));
}

std::future<void> MessagePassingPersistentStorage::freeSharedStream(const uuid& streamId) {
    // The future is complete and carries no error, so a caller waiting on it goes on as after an
    // ordinary answer.
    if (!valid) return makeReadyFuture();
    const auto id = nextRequestId();
    rq::freeSharedStream r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_freeSharedStream), sendFunction,
                                           client::freeSharedStreamHandler(id));
}

// Opens by the id of a reserved stream, so neither folder, path nor root is sent. The answer has
// the same shape as that of openStream, which lets the device handle both in one place.
std::future<std::pair<bool, uuid>> MessagePassingPersistentStorage::openSharedStream(const uuid& streamId,
                                                                                     std::ios_base::openmode openMode) {
    if (!valid) return makeReadyFuture(client::Opened{false, {}});
    const auto id = nextRequestId();
    rq::openSharedStream r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    r.openMode = messages::toWireOpenMode(openMode);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_openSharedStream), sendFunction,
                                           client::openSharedStreamHandler(id));
}

std::future<std::pair<bool, bool>> MessagePassingPersistentStorage::getSharedStreamMode(const uuid& streamId) {
    // With both flags false the stream may be neither read nor written, so after invalidation no
    // kind of access is reported as allowed.
    if (!valid) return makeReadyFuture(std::pair<bool, bool>{false, false});
    const auto id = nextRequestId();
    rq::getSharedStreamMode r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_getSharedStreamMode), sendFunction,
                                           client::getSharedStreamModeHandler(id));
}

std::future<bool> MessagePassingPersistentStorage::closeStream(const uuid& streamId) {
    // False reports that no close was sent. The device waits for this answer but ignores its
    // value.
    if (!valid) return makeReadyFuture(false);
    const auto id = nextRequestId();
    rq::CloseFileStream r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_CloseFileStream), sendFunction,
                                           client::closeStreamHandler(id));
}

std::future<std::streampos> MessagePassingPersistentStorage::seek(const uuid& streamId, std::streampos offset,
                                                                  std::ios_base::seekdir direction,
                                                                  std::ios_base::openmode openMode) {
    // Only a position before the beginning is out of range: relative to
    // the end or the current position a negative offset is an ordinary seek.
    const bool beforeBeginning = direction == std::ios_base::beg && std::streamoff(offset) < 0;
    // For example, offset -5 from the beginning gives -1 without a message, while -5 from the end
    // is sent, since only the service knows where the end lies. The same -1 is returned after
    // invalidation.
    if (!valid || beforeBeginning) return makeReadyFuture(std::streampos(std::streamoff(-1)));
    const auto id = nextRequestId();
    rq::Seek r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    r.offset = static_cast<std::int64_t>(std::streamoff(offset));
    // Only the in and out bits matter for choosing which position to move. Others, such as binary
    // or app, are masked off before the conversion.
    r.openMode = messages::toWireOpenMode(openMode & (std::ios_base::in | std::ios_base::out));
    r.direction = messages::toWireSeekDirection(direction);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_Seek), sendFunction,
                                           client::seekHandler(id));
}

std::future<std::pair<bool, MessagePassingPersistentStorage::Bytes>> MessagePassingPersistentStorage::read(
    const uuid& streamId, std::uint64_t count) {
    // The request carries the count as a signed 64-bit number, so 2^63 - 1 is the largest that
    // fits and 2^63 already throws. The exception leaves the call itself, not the future, and
    // since this test comes first it is thrown after invalidation too.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        throw std::length_error("cannot create std::vector larger than max_size()");
    // Reading nothing is not the end of the stream: the end flag stays false and no message is
    // sent. This also holds after invalidation, because the count is tested before the valid flag.
    if (count == 0) return makeReadyFuture(std::pair<bool, Bytes>{false, {}});
    // Never a buffer of zeros that a caller could take for file content.
    if (!valid) return makeReadyFuture(client::lostRead());
    const auto id = nextRequestId();
    rq::Read r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    // The cast keeps the value, as larger counts were turned away at the top.
    r.bytesRequested = static_cast<std::int64_t>(count);
    // The handler gets the requested count besides the id, so that it can hold the answer against
    // what was asked for.
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_Read), sendFunction,
                                           client::readHandler(id, count));
}

std::future<bool> MessagePassingPersistentStorage::write(const uuid& streamId, const Bytes& bytes) {
    // Tested before the empty case on purpose of order: an empty write gives true while the
    // storage is valid, but false after invalidation.
    if (!valid) return makeReadyFuture(false);
    if (bytes.empty()) return makeReadyFuture(true);
    const auto id = nextRequestId();
    rq::Write r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    // This is the one copy of the data made here, needed because the caller keeps its buffer. From
    // here the record is moved into the message, unlike the small records elsewhere, which are
    // copied.
    r.bytesToWrite = bytes;
    return postToServiceAndGetResponseImpl(single(std::move(r), &messages::RequestItem::set_Write), sendFunction,
                                           client::writeHandler(id));
}

std::future<void> MessagePassingPersistentStorage::flush(const uuid& streamId) {
    if (!valid) return makeReadyFuture();
    const auto id = nextRequestId();
    rq::Flush r;
    r.requestId = id;
    r.streamId = messages::toWire(streamId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_Flush), sendFunction,
                                           client::flushHandler(id));
}

std::future<MessagePassingPersistentStorage::Entries> MessagePassingPersistentStorage::listFolderContents(
    const std::string& folder, const std::string& path, const Root& root, const std::string& filter,
    OptionalId customRootId) {
    // An empty list after invalidation looks the same to the caller as a folder without matching
    // entries.
    if (!valid) return makeReadyFuture(Entries{});
    const auto id = nextRequestId();
    rq::ListFolderContents r;
    r.requestId = id;
    r.folder = folder;
    r.path = path;
    r.root = messages::toWireRoot(root);
    r.filter = filter;
    setCustomRoot(r.customRootId, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_ListFolderContents), sendFunction,
                                           client::listFolderContentsHandler(id));
}

std::future<void> MessagePassingPersistentStorage::removeFolder(const std::string& folder, const std::string& path,
                                                                const Root& root, OptionalId customRootId) {
    if (!valid) return makeReadyFuture();
    const auto id = nextRequestId();
    auto r = located<rq::removeFolder>(id, folder, path, root, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_removeFolder), sendFunction,
                                           client::removeFolderHandler(id));
}

std::future<void> MessagePassingPersistentStorage::removeFile(const std::string& folder, const std::string& path,
                                                              const Root& root, OptionalId customRootId) {
    if (!valid) return makeReadyFuture();
    const auto id = nextRequestId();
    auto r = located<rq::removeFile>(id, folder, path, root, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_removeFile), sendFunction,
                                           client::removeFileHandler(id));
}

std::future<boost::posix_time::ptime> MessagePassingPersistentStorage::getLastModified(const std::string& folder,
                                                                                       const std::string& path,
                                                                                       const Root& root,
                                                                                       OptionalId customRootId) {
    // A default ptime is not_a_date_time, so callers can tell this answer from a real time with
    // is_not_a_date_time().
    if (!valid) return makeReadyFuture(boost::posix_time::ptime());
    const auto id = nextRequestId();
    auto r = located<rq::getLastModified>(id, folder, path, root, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_getLastModified), sendFunction,
                                           client::getLastModifiedHandler(id));
}

std::future<void> MessagePassingPersistentStorage::setLastModified(const std::string& folder, const std::string& path,
                                                                   const Root& root,
                                                                   const boost::posix_time::ptime& time,
                                                                   OptionalId customRootId) {
    if (!valid) return makeReadyFuture();
    const auto id = nextRequestId();
    rq::setLastModified r;
    r.requestId = id;
    r.folder = folder;
    r.path = path;
    r.root = messages::toWireRoot(root);
    // The time travels as text in the compact ISO form: 2 January 2024, 03:04:05 becomes
    // 20240102T030405. A fraction of a second is appended only when there is one, and no time zone
    // is written.
    r.time = boost::posix_time::to_iso_string(time);
    setCustomRoot(r.customRootId, customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_setLastModified), sendFunction,
                                           client::setLastModifiedHandler(id));
}

std::future<uuid> MessagePassingPersistentStorage::addCustomRootFolder(fl::filesystem::basic_path folderPath) {
    const auto id = nextRequestId();
    rq::addCustomRootFolder r;
    r.requestId = id;
    // The path is sent as UTF-8 text, whatever string type the platform's path uses. The id in the
    // answer is what later calls pass as customRootId and what removeCustomRootFolder takes back.
    r.folderPath = fl::i18n::ustring_to_utf8(folderPath.string());
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_addCustomRootFolder), sendFunction,
                                           client::addCustomRootFolderHandler(id));
}

std::future<void> MessagePassingPersistentStorage::removeCustomRootFolder(const uuid& customRootId) {
    const auto id = nextRequestId();
    rq::removeCustomRootFolder r;
    r.requestId = id;
    r.customRootId = messages::toWire(customRootId);
    return postToServiceAndGetResponseImpl(single(r, &messages::RequestItem::set_removeCustomRootFolder), sendFunction,
                                           client::removeCustomRootFolderHandler(id));
}

// Affects calls that reach their test of the flag afterwards; a request already past it still goes
// out, and futures handed out earlier are left alone. Nothing in this class raises the flag again.
void MessagePassingPersistentStorage::invalidate() { valid.store(false); }

// There is no common wait over outstanding requests. A caller waits on the future of the call it
// made.
void MessagePassingPersistentStorage::wait() {
    FL_DIAG_ASSERT_MSG(false, "MessagePassingPersistentStorage does not support wait");
}

// Empty because clearing the flag in invalidate is all the work invalidation takes here.
void MessagePassingPersistentStorage::invalidateImpl() {}

}  // namespace agent::persistentstorage
