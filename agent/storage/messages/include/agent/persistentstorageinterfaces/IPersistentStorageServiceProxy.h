/*
 * Callers reach stored data in two ways: by folder, path and root, or by the uuid of a stream.
 * openStream and reserveSharedStream turn a location into a stream id, and seek, read, write,
 * flush and closeStream then take that id instead of the location. For shared streams the work is
 * split: reserveSharedStream takes the location, and openSharedStream takes the id and the open
 * mode. The uuid from addCustomRootFolder is the kind of value the location calls accept as
 * customRootId.
 */
#pragma once
// The storage programming interface: every operation answers with a future,
// and a failure of the operation arrives as the future's exception.
//
//   auto opened = proxy->openStream("docs", "a.txt", std::ios::out, StorageRoot::User, {}).get();
//   if (opened.first) proxy->write(opened.second, bytes).get();

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <future>
#include <ios>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/persistentstorage/StorageRoot.h"
#include "fl/filesystem/path.h"

namespace agent::persistentstorageinterfaces {

// Apart from the destructor, each member function is pure virtual, so a concrete proxy has to
// supply them all, invalidateImpl included.
class IPersistentStorageServiceProxy {
public:
    using Root = persistentstorage::StorageRoot;
    using OptionalId = std::optional<boost::uuids::uuid>;
    using Bytes = std::vector<std::uint8_t>;
    using Entries = std::vector<std::pair<std::string, bool>>;

    // Virtual, so that deleting a proxy through a pointer to this interface runs the
    // implementation's destructor.
    virtual ~IPersistentStorageServiceProxy() = default;

    // (opened, stream id)
    virtual std::future<std::pair<bool, boost::uuids::uuid>> openStream(const std::string& folder,
                                                                        const std::string& path,
                                                                        std::ios_base::openmode openMode,
                                                                        const Root& root, OptionalId customRootId) = 0;
    // Answers with an id alone and takes no open mode; the mode is given when openSharedStream is
    // called with that id.
    virtual std::future<boost::uuids::uuid> reserveSharedStream(const std::string& folder, const std::string& path,
                                                                const Root& root, OptionalId customRootId) = 0;
    virtual std::future<void> freeSharedStream(const boost::uuids::uuid& streamId) = 0;
    // (opened, stream id)
    virtual std::future<std::pair<bool, boost::uuids::uuid>> openSharedStream(const boost::uuids::uuid& streamId,
                                                                              std::ios_base::openmode openMode) = 0;
    // (write allowed, read allowed)
    virtual std::future<std::pair<bool, bool>> getSharedStreamMode(const boost::uuids::uuid& streamId) = 0;
    virtual std::future<bool> closeStream(const boost::uuids::uuid& streamId) = 0;
    // offset counts from direction and may be negative, for example -2 with std::ios::end.
    virtual std::future<std::streampos> seek(const boost::uuids::uuid& streamId, std::streampos offset,
                                             std::ios_base::seekdir direction, std::ios_base::openmode openMode) = 0;
    // (end of file, bytes read)
    virtual std::future<std::pair<bool, Bytes>> read(const boost::uuids::uuid& streamId, std::uint64_t count) = 0;
    virtual std::future<bool> write(const boost::uuids::uuid& streamId, const Bytes& bytes) = 0;
    virtual std::future<void> flush(const boost::uuids::uuid& streamId) = 0;
    // filter is an ECMAScript expression; an invalid one throws std::regex_error at the call.
    virtual std::future<Entries> listFolderContents(const std::string& folder, const std::string& path,
                                                    const Root& root, const std::string& filter,
                                                    OptionalId customRootId) = 0;
    // With a void future the exception is the sole sign of failure, and it surfaces in get(). A
    // caller that drops the future unread never learns that the removal failed.
    virtual std::future<void> removeFolder(const std::string& folder, const std::string& path, const Root& root,
                                           OptionalId customRootId) = 0;
    virtual std::future<void> removeFile(const std::string& folder, const std::string& path, const Root& root,
                                         OptionalId customRootId) = 0;
    // A ptime carries no time zone, so callers and implementation must agree on one, here and in
    // setLastModified.
    virtual std::future<boost::posix_time::ptime> getLastModified(const std::string& folder, const std::string& path,
                                                                  const Root& root, OptionalId customRootId) = 0;
    virtual std::future<void> setLastModified(const std::string& folder, const std::string& path, const Root& root,
                                              const boost::posix_time::ptime& time, OptionalId customRootId) = 0;
    virtual std::future<boost::uuids::uuid> addCustomRootFolder(fl::filesystem::basic_path folderPath) = 0;
    virtual std::future<void> removeCustomRootFolder(const boost::uuids::uuid& customRootId) = 0;

    // invalidate, wait and invalidateImpl return nothing, so unlike the storage operations they
    // have no future to carry an outcome.
    virtual void invalidate() = 0;
    virtual void wait() = 0;
    virtual void invalidateImpl() = 0;
};

}  // namespace agent::persistentstorageinterfaces
