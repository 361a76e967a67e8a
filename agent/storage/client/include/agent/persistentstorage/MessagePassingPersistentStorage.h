#pragma once
// The storage interface over messages: each call sends one request to the
// service's "doServiceWorkWrapper" at once and returns a deferred future;
// the answer is taken in, matched by request id and decoded on the thread
// that first waits on it (a timed wait runs nothing).
//
//   MessagePassingPersistentStorage storage(folder, directory);   // looks up "persistentstorage" 0.1
//   auto [opened, id] = storage.openStream("docs", "a.txt", std::ios::out, StorageRoot::User, {}).get();
//
// Request ids count from 1 per client. Results settled without a request
// (no id taken): an invalidated client's defaults, a read of 0 bytes, a
// write of no bytes, a seek to a negative offset from the beginning. The
// two custom-root calls are sent even after invalidate().
//
// What a future yields when the answer goes wrong:
// - the send fails: a ready default (a ready error for calls without a result);
// - the reply handle fails (transport error, time-out): that exception;
// - the answer does not decode or no item carries the request id: the
//   default result; a call without a result raises std::runtime_error
//   "No answer to storage request <id>";
// - a read answered with more bytes than asked: std::runtime_error;
// - EntryAccessStatus Invalid: the operation's std::runtime_error text.
// A read whose answer is lost, or on an invalidated client, gives end of
// file with no bytes. Every such step is logged at 16 as "Exception caught:
// " on "agent::persistentstorageclient".
//
// wait() must never be called (the client counts no outstanding calls);
// the futures stay usable after the client is gone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/core/transport/ReplyFuture.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"

namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::persistentstorage {

class MessagePassingPersistentStorage : public persistentstorageinterfaces::IPersistentStorageServiceProxy {
public:
    using SendFunction = std::function<core::transport::ReplyFuture(core::transport::Message)>;

    // Whatever the look-up raises leaves the constructor.
    MessagePassingPersistentStorage(const std::string& folderName, directory::DirectoryServiceClient& directory);
    ~MessagePassingPersistentStorage() override;

    std::future<std::pair<bool, boost::uuids::uuid>> openStream(const std::string& folder, const std::string& path,
                                                                std::ios_base::openmode openMode, const Root& root,
                                                                OptionalId customRootId) override;
    std::future<boost::uuids::uuid> reserveSharedStream(const std::string& folder, const std::string& path,
                                                        const Root& root, OptionalId customRootId) override;
    std::future<void> freeSharedStream(const boost::uuids::uuid& streamId) override;
    std::future<std::pair<bool, boost::uuids::uuid>> openSharedStream(const boost::uuids::uuid& streamId,
                                                                      std::ios_base::openmode openMode) override;
    std::future<std::pair<bool, bool>> getSharedStreamMode(const boost::uuids::uuid& streamId) override;
    std::future<bool> closeStream(const boost::uuids::uuid& streamId) override;
    std::future<std::streampos> seek(const boost::uuids::uuid& streamId, std::streampos offset,
                                     std::ios_base::seekdir direction, std::ios_base::openmode openMode) override;
    // A count above the largest signed 64-bit value throws std::length_error at the call.
    std::future<std::pair<bool, Bytes>> read(const boost::uuids::uuid& streamId, std::uint64_t count) override;
    std::future<bool> write(const boost::uuids::uuid& streamId, const Bytes& bytes) override;
    std::future<void> flush(const boost::uuids::uuid& streamId) override;
    std::future<Entries> listFolderContents(const std::string& folder, const std::string& path, const Root& root,
                                            const std::string& filter, OptionalId customRootId) override;
    std::future<void> removeFolder(const std::string& folder, const std::string& path, const Root& root,
                                   OptionalId customRootId) override;
    std::future<void> removeFile(const std::string& folder, const std::string& path, const Root& root,
                                 OptionalId customRootId) override;
    std::future<boost::posix_time::ptime> getLastModified(const std::string& folder, const std::string& path,
                                                          const Root& root, OptionalId customRootId) override;
    std::future<void> setLastModified(const std::string& folder, const std::string& path, const Root& root,
                                      const boost::posix_time::ptime& time, OptionalId customRootId) override;
    std::future<boost::uuids::uuid> addCustomRootFolder(fl::filesystem::basic_path folderPath) override;
    std::future<void> removeCustomRootFolder(const boost::uuids::uuid& customRootId) override;

    void invalidate() override;
    // Not supported: fails its assertion.
    void wait() override;
    void invalidateImpl() override;

private:
    std::int32_t nextRequestId();

    std::atomic<std::uint32_t> requestCounter;
    SendFunction sendFunction;
    // Kept as the constructor was given it; no request reads it.
    [[maybe_unused]] const std::string& ownerFolderName;
    std::atomic<bool> valid;
};

}  // namespace agent::persistentstorage
