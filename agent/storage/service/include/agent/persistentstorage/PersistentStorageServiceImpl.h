#pragma once
// The storage engine: files, streams, shared streams and custom roots below
// the factory root, the user root and folders registered at run time.
//
//   PersistentStorageServiceImpl engine(factoryRoot, userRoot, newId);
//   boost::uuids::uuid id;
//   if (engine.openStream("docs", "a.txt", std::ios::out | std::ios::binary, StorageRoot::User, id, {}))
//       engine.write(id, bytes);
//
// Every location (folder, path, root, custom-root id) is confined to its
// root: a ".." that climbs above the folder or the root, or a path whose
// resolved form (symbolic links followed) lies outside the root, throws
// std::runtime_error "<text> access violation" before anything is touched.
// Streams are opened below the root by descriptor, following no link: a
// dangling link, or one made or swapped after that check, is an access
// violation as well. A folder or path holding a NUL byte throws
// std::runtime_error "folder holds a NUL byte" / "path holds a NUL byte".
// Requests may come from any process, so every count and id is checked.
//
// Streams and reservations made for a client (the endpoint id of the
// transport that sent the request) are bound to it: closeClient drops them
// all when that transport is gone, and one client holds at most
// kMaxStreamsPerClient open streams. Calls without a client (the in-process
// proxy) are bound to none and not counted.
//
// Thread-safe: operations run from many threads at once. Operations on one
// stream run one at a time; a stream closed while another operation uses
// it is closed once that operation has finished.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <ios>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/persistentstorage/StorageRoot.h"
#include "agent/persistentstorageinterfaces/Exceptions.h"
#include "fl/filesystem/path.h"

namespace agent::persistentstorage {

// A location reserved for shared streams; resolved again at every open.
struct SharedStreamReservation {
    std::optional<boost::uuids::uuid> customRootId;
    StorageRoot root = StorageRoot::User;
    fl::filesystem::basic_path path;
    std::string folder;
    std::optional<std::uint32_t> client;  // who reserved it, if a remote client did
};

class PersistentStorageServiceImpl {
public:
    using UuidGenerator = std::function<boost::uuids::uuid()>;
    // The endpoint id of a client transport; none for in-process callers.
    using Client = std::optional<std::uint32_t>;

    // The most one read returns, whatever was asked.
    static constexpr std::uint64_t kMaxReadBytes = 16u << 20;
    // The most streams one client holds open at once; an open past it fails
    // as a file that cannot be opened does.
    static constexpr std::size_t kMaxStreamsPerClient = 32;

    // Creates a missing root (one level). Throws std::runtime_error "Storage
    // root is not a folder" / "User root is not a folder" for a root that is
    // something else, and FsysExceptionBase when a root cannot be created.
    PersistentStorageServiceImpl(fl::filesystem::basic_path factoryRoot, fl::filesystem::basic_path userRoot,
                                 UuidGenerator uuidGenerator);
    ~PersistentStorageServiceImpl();
    PersistentStorageServiceImpl(const PersistentStorageServiceImpl&) = delete;
    PersistentStorageServiceImpl& operator=(const PersistentStorageServiceImpl&) = delete;

    // The file-system path of a location; never checks that it exists.
    // Throws std::runtime_error "<folder or path> access violation".
    fl::filesystem::basic_path resolvePath(const std::string& folder, const std::string& path, StorageRoot root,
                                           const std::optional<boost::uuids::uuid>& customRootId) const;

    // Registers an absolute, existing folder other than the file-system
    // root under a new id, in its canonical form; anything else gets the
    // nil id and is not registered.
    boost::uuids::uuid addCustomRootFolder(const fl::filesystem::basic_path& folderPath);
    // An id that is not registered is no error.
    void removeCustomRootFolder(const boost::uuids::uuid& id);

    // Streams. A path ending in "/" names a folder: with out it is created;
    // either way the result is false and streamId nil. With out, missing
    // parent folders are created. False (nil id) when the file cannot be
    // opened.
    [[nodiscard]] bool openStream(const std::string& folder, const std::string& path, std::ios_base::openmode mode,
                                  StorageRoot root, boost::uuids::uuid& streamId,
                                  const std::optional<boost::uuids::uuid>& customRootId);
    // The same for client: false (nil id) as well when client already holds
    // kMaxStreamsPerClient streams.
    [[nodiscard]] bool openStream(const std::string& folder, const std::string& path, std::ios_base::openmode mode,
                                  StorageRoot root, boost::uuids::uuid& streamId,
                                  const std::optional<boost::uuids::uuid>& customRootId, const Client& client);
    // True when the id was open.
    bool closeStream(const boost::uuids::uuid& id);
    // Up to count bytes (at most kMaxReadBytes, never more than the file
    // holds; a count above INT64_MAX, a negative count from the wire, reads
    // nothing). Returns the stream's end-of-file flag; true for an id that
    // is not open.
    bool read(const boost::uuids::uuid& id, std::uint64_t count, std::vector<std::uint8_t>& data);
    // True when written (an empty vector always); false for an id that is not open.
    [[nodiscard]] bool write(const boost::uuids::uuid& id, const std::vector<std::uint8_t>& bytes);
    // Moves the read (in) and/or write (out) position; returns the read
    // position when valid, else the write position; -1 for an id that is not open.
    std::streampos seek(const boost::uuids::uuid& id, std::streamoff position, std::ios_base::seekdir direction,
                        std::ios_base::openmode mode);
    // An id that is not open is ignored.
    void flush(const boost::uuids::uuid& id);
    void closeAllStreams();

    // Shared streams. A reservation below the factory root is read-only:
    // opening it with out, app or trunc is refused.
    boost::uuids::uuid reserveSharedStream(const std::string& folder, const std::string& path, StorageRoot root,
                                           const std::optional<boost::uuids::uuid>& customRootId,
                                           const Client& client = std::nullopt);
    void freeSharedStream(const boost::uuids::uuid& id);
    // False (streamId untouched) for an id that is not reserved. The stream
    // is bound to client, as openStream's.
    [[nodiscard]] bool openSharedStream(const boost::uuids::uuid& id, std::ios_base::openmode mode,
                                        boost::uuids::uuid& streamId, const Client& client = std::nullopt);

    // Closes every stream client opened and frees every reservation it
    // made; streams others opened on those reservations stay open. A client
    // with nothing is no error. Never waits: a stream that an operation is
    // using is closed as soon as that operation returns.
    void closeClient(std::uint32_t client);
    // How many streams client holds open.
    std::size_t openStreamCount(std::uint32_t client);
    // (canWrite, canRead); (false, false) for an id that is not reserved.
    std::pair<bool, bool> getSharedStreamMode(const boost::uuids::uuid& id);

    // Entries whose whole name fits filter, in the file system's order
    // ("." and ".." never). Throws FolderNotFound.
    std::vector<std::pair<std::string, bool>> listFolderContents(const std::string& folder, const std::string& path,
                                                                 StorageRoot root, const std::regex& filter,
                                                                 const std::optional<boost::uuids::uuid>& customRootId);
    // Removes a folder and everything below it. Throws FolderNotFound, and
    // std::runtime_error "<path> is a storage root" for a root itself.
    void removeFolder(const std::string& folder, const std::string& path, StorageRoot root,
                      const std::optional<boost::uuids::uuid>& customRootId);
    // Removes a file or a symbolic link (never what it points to). Throws FileNotFound.
    void removeFile(const std::string& folder, const std::string& path, StorageRoot root,
                    const std::optional<boost::uuids::uuid>& customRootId);
    // Throw ResourceNotFound with the request's path.
    boost::posix_time::ptime getLastModified(const std::string& folder, const std::string& path, StorageRoot root,
                                             const std::optional<boost::uuids::uuid>& customRootId);
    void setLastModified(const std::string& folder, const std::string& path, StorageRoot root,
                         const boost::posix_time::ptime& time, const std::optional<boost::uuids::uuid>& customRootId);

private:
    struct OpenStream;
    struct Beneath;
    struct UuidHash {
        std::size_t operator()(const boost::uuids::uuid& id) const { return boost::hash_range(id.begin(), id.end()); }
    };
    enum class Confine { Whole, Parent };

    fl::filesystem::basic_path resolve(const std::string& folder, const std::string& path, StorageRoot root,
                                       const std::optional<boost::uuids::uuid>& customRootId, Confine confine,
                                       bool* isRoot = nullptr, Beneath* beneath = nullptr) const;
    fl::filesystem::basic_path baseOf(StorageRoot root, const std::optional<boost::uuids::uuid>& customRootId) const;
    std::shared_ptr<OpenStream> findStream(const boost::uuids::uuid& id);
    bool insertStream(const boost::uuids::uuid& id, std::shared_ptr<OpenStream> entry);
    void forgetStream(const OpenStream& entry);

    fl::filesystem::basic_path factoryRoot;
    fl::filesystem::basic_path userRoot;
    UuidGenerator uuidGenerator;
    std::unordered_map<boost::uuids::uuid, fl::filesystem::basic_path, UuidHash> customRoots;
    mutable std::shared_mutex customRootsLock;
    std::mutex streamsMutex;
    std::unordered_map<boost::uuids::uuid, std::shared_ptr<OpenStream>, UuidHash> openStreams;
    std::unordered_map<std::uint32_t, std::size_t> streamsPerClient;  // under streamsMutex
    std::shared_mutex sharedStreamsLock;
    std::unordered_map<boost::uuids::uuid, SharedStreamReservation, UuidHash> sharedStreams;
    std::shared_mutex fileSystemLock;
};

}  // namespace agent::persistentstorage
