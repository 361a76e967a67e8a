/*
 * Gives callers access to files and folders below a factory, a user or a registered custom root,
 * and hands out open files as streams named by a uuid. Calls that take a folder and a path go
 * through resolve, which throws if the location leaves its root. openStream puts the opened file
 * into a table; read, write, seek and flush look it up there under streamsMutex, then work under
 * the stream's own lock. A shared stream is a stored location that openSharedStream later opens
 * the same way. Custom roots, shared streams and file changes have a lock of their own.
 */
#include "agent/persistentstorage/PersistentStorageServiceImpl.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <limits>
#include <stdexcept>

#include "OpenBeneath.h"
#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::persistentstorage {

namespace fs = fl::filesystem;
using agent::persistentstorageinterfaces::FileNotFound;
using agent::persistentstorageinterfaces::FolderNotFound;
using agent::persistentstorageinterfaces::ResourceNotFound;

// A file opened below its root, as a standard stream over its descriptor.
struct PersistentStorageServiceImpl::OpenStream {
    // If the buffer cannot take the descriptor, fd keeps it and the caller sees is_open() as
    // false.
    OpenStream(vy::internal::UniqueFd fd, std::ios_base::openmode mode) : buffer(fd.get(), mode), stream(&buffer) {
        if (buffer.is_open()) (void)fd.release();  // the buffer closes it now
    }
    std::mutex lock;  // one operation at a time on the stream
    // Must stay declared before stream, which is built with this buffer's address and has to be
    // destroyed first.
    __gnu_cxx::stdio_filebuf<char> buffer;
    std::iostream stream;
    // Written under lock. An operation that fetched the entry before it left the table still holds
    // it and learns here that the file is gone, so it must test this after locking.
    bool closed = false;
    Client client;  // set before the stream is in the table, never changed
};

// Where a location lies below its root once its links inside the root are
// resolved: the canonical root and the elements below it (native texts).
struct PersistentStorageServiceImpl::Beneath {
    // For the root /data/user and the location /data/user/a/b, root is "/data/user" and elements
    // is {"a", "b"}; the root itself gives no elements.
    std::string root;
    std::vector<std::string> elements;
};

namespace {

constexpr std::uint32_t kDetail = 4;
constexpr std::uint32_t kLifeCycle = 8;
constexpr std::uint32_t kFailure = 512;
// 65536 bytes, the first growth step of the buffer in read.
constexpr std::size_t kFirstReadStep = 64u << 10;

// The logger is built on the first call, so it does not depend on the order in which static
// objects of different source files are initialised.
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("agent::persistentstorage");
    return c;
}

std::string utf8(const fs::basic_path& p) { return fl::i18n::to_string(p.string()); }

// Marked noreturn because callers rely on it to end their checks: the code after a call assumes
// that the location was accepted.
[[noreturn]] void accessViolation(const std::string& text) { throw std::runtime_error(text + " access violation"); }

// Refuses a text whose ".." elements climb above where it starts.
void walkLevels(const fl::ustring& text, const std::string& original) {
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == u'/') ++pos;
    // Number of named elements entered so far. "a/../b" runs 1, 0, 1 and passes; "a/../../b" runs
    // 1, 0, -1 and is refused at the second "..", even though a later name follows.
    int depth = 0;
    for (; pos < text.size(); pos = fs::detail::move_down(text, pos)) {
        const fl::ustring element = fs::detail::extract_first_element(text, pos);
        if (element == u"..") {
            if (--depth < 0) accessViolation(original);
        } else if (!element.empty() && element != u".") {
            ++depth;
        }
    }
}

// Makes a text relative before it is joined to a root: "/a/b" becomes "a/b". For a text of
// separators alone the search yields npos, which min turns into the size, so the result is empty
// instead of substr throwing.
fl::ustring withoutLeadingSeparators(const fl::ustring& text) {
    return text.substr(std::min(text.find_first_not_of(u'/'), text.size()));
}

// Whether canonical lies in canonicalRoot or below it, element by element.
bool liesUnder(const fl::ustring& canonical, const fl::ustring& canonicalRoot) {
    // This root already ends in a separator, so the test below would look for a second one and
    // refuse "/etc".
    if (canonicalRoot == u"/") return true;
    // A matching prefix is not enough, the next character must end the element. With the root
    // "/data/user", "/data/user/a" is accepted, while "/data/username" is refused because index 10
    // holds 'n' and not a separator.
    return canonical.compare(0, canonicalRoot.size(), canonicalRoot) == 0 &&
           (canonical.size() == canonicalRoot.size() || canonical[canonicalRoot.size()] == u'/');
}

// Tells whether the last element names an entry of its parent path. For "a/.." it does not: the
// parent path is "a", but the location meant is the folder above it, so checking the parent alone
// would check the wrong place.
bool isLastElementPlain(const fs::basic_path& p) {
    const fl::ustring leaf = p.leaf();
    return !leaf.empty() && leaf != u"." && leaf != u"..";
}

// Creates a missing root. An existing one that is not a folder throws with the caller's text,
// which makes the constructor fail.
void checkRoot(const fs::basic_path& root, const char* notAFolder) {
    if (fs::exists(root)) {
        if (!fs::is_directory(root)) throw std::runtime_error(notAFolder);
    } else {
        fs::create_directory(root);
    }
}

// The open flags the standard file buffer takes for a mode (binary and ate
// change nothing here); -1 for a combination it refuses.
int openFlags(std::ios_base::openmode mode) {
    using std::ios_base;
    // Turns the mode into a plain integer, so that combinations of flags can serve as case labels.
    constexpr auto bits = [](ios_base::openmode m) { return static_cast<unsigned>(m); };
    switch (bits(mode & (ios_base::in | ios_base::out | ios_base::trunc | ios_base::app))) {
    case bits(ios_base::in): return O_RDONLY;
    // Writing without app or in empties an existing file, even when trunc is not given.
    case bits(ios_base::out):
    case bits(ios_base::out | ios_base::trunc): return O_WRONLY | O_CREAT | O_TRUNC;
    case bits(ios_base::app):
    case bits(ios_base::out | ios_base::app): return O_WRONLY | O_CREAT | O_APPEND;
    // The one writing combination without O_CREAT: a missing file makes the open fail, and an
    // existing one keeps its content.
    case bits(ios_base::in | ios_base::out): return O_RDWR;
    case bits(ios_base::in | ios_base::out | ios_base::trunc): return O_RDWR | O_CREAT | O_TRUNC;
    case bits(ios_base::in | ios_base::app):
    case bits(ios_base::in | ios_base::out | ios_base::app): return O_RDWR | O_CREAT | O_APPEND;
    // Reached for instance by trunc alone or by trunc together with app; openStream then returns
    // false without touching the file.
    default: return -1;
    }
}

// Splits at separators and drops empty elements, so "/a//b/" gives {"a", "b"} and an empty text
// gives an empty list.
std::vector<std::string> elementsOf(const std::string& relative) {
    std::vector<std::string> elements;
    std::size_t pos = 0;
    while (pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string::npos) end = relative.size();
        if (end > pos) elements.push_back(relative.substr(pos, end - pos));
        pos = end + 1;
    }
    return elements;
}

// A NUL byte would end the name the operating system sees.
void refuseNul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) throw std::runtime_error(std::string(what) + " holds a NUL byte");
}

// app counts on its own because openFlags turns it into a writing descriptor even without out.
bool writes(std::ios_base::openmode mode) {
    return (mode & (std::ios_base::out | std::ios_base::app | std::ios_base::trunc)) != 0;
}

}  // namespace

PersistentStorageServiceImpl::PersistentStorageServiceImpl(fs::basic_path factoryRoot, fs::basic_path userRoot,
                                                           UuidGenerator uuidGenerator)
    : factoryRoot(std::move(factoryRoot)), userRoot(std::move(userRoot)), uuidGenerator(std::move(uuidGenerator)) {
    // The parameters hide the members of the same name and have been moved from, so this-> is
    // needed to check the paths that were stored.
    checkRoot(this->factoryRoot, "Storage root is not a folder");
    checkRoot(this->userRoot, "User root is not a folder");
}

PersistentStorageServiceImpl::~PersistentStorageServiceImpl() {
    // Waits for an operation still running on a stream before the tables are emptied.
    closeAllStreams();
    std::unique_lock sharedLock(sharedStreamsLock);
    sharedStreams.clear();
    std::unique_lock rootsLock(customRootsLock);
    customRoots.clear();
}

// A custom root without an id, or with an id that is not registered, yields the user root. The
// path is returned by value, so it stays valid when the custom root is removed after the lock is
// released.
fs::basic_path PersistentStorageServiceImpl::baseOf(StorageRoot root,
                                                    const std::optional<boost::uuids::uuid>& customRootId) const {
    if (root == StorageRoot::Factory) return factoryRoot;
    if (root == StorageRoot::Custom && customRootId) {
        std::shared_lock lock(customRootsLock);
        auto it = customRoots.find(*customRootId);
        if (it != customRoots.end()) return it->second;
    }
    return userRoot;
}

// Applies the strict check, in which the last element may not be a link out of the root either.
fs::basic_path PersistentStorageServiceImpl::resolvePath(const std::string& folder, const std::string& path,
                                                         StorageRoot root,
                                                         const std::optional<boost::uuids::uuid>& customRootId) const {
    return resolve(folder, path, root, customRootId, Confine::Whole);
}

// Joins root, folder and path, then checks the result twice: by its text for ".." and on disk for
// links. Returns the joined path with its links unresolved, not the canonical one. isRoot and
// beneath are optional outputs, filled after the check has passed.
fs::basic_path PersistentStorageServiceImpl::resolve(const std::string& folder, const std::string& path,
                                                     StorageRoot root,
                                                     const std::optional<boost::uuids::uuid>& customRootId,
                                                     Confine confine, bool* isRoot, Beneath* beneath) const {
    refuseNul(folder, "folder");
    refuseNul(path, "path");
    fl::ustring pathText = fl::i18n::utf8_to_ustring(path);
    // Done before walkLevels, so that the levels are counted on the same form that is joined
    // below.
    if (!pathText.empty()) pathText = fs::detail::make_native_form(pathText, true);
    const fs::basic_path base = baseOf(root, customRootId);
    const fl::ustring folderText = fl::i18n::utf8_to_ustring(folder);
    // Folder and path are walked separately, so neither may borrow depth from the other: folder
    // "a" with path "../b" is refused, although the joined location would still lie below the
    // root.
    walkLevels(folderText, folder);
    walkLevels(pathText, path);

    fl::ustring result = base.string();
    fs::detail::concatenate_pathname(result, withoutLeadingSeparators(folderText));
    fs::detail::concatenate_pathname(result, withoutLeadingSeparators(pathText));
    const fs::basic_path resolved(result);

    // A symbolic link below the root must not lead out of it. Removing a link
    // only touches the link, so then its folder is what must lie inside.
    const bool parentOnly = confine == Confine::Parent && isLastElementPlain(resolved) && resolved != base;
    // Take an entry "l" in /data/user that links to /etc. Confine::Parent checks /data/user and
    // lets the link be removed; Confine::Whole checks /etc and throws.
    const fs::basic_path checked = parentOnly ? resolved.parent_path() : resolved;
    // The weak form accepts a tail that does not exist yet, which openStream needs for files and
    // folders it is about to create.
    const fl::ustring canonical = fs::weakly_canonical(checked).string();
    // The root may itself be reached through a link. Comparing a canonical location with an
    // unresolved root would then refuse everything below it.
    const fl::ustring canonicalBase = fs::weakly_canonical(base).string();
    if (!liesUnder(canonical, canonicalBase)) accessViolation(path.empty() ? folder : path);
    // Compares canonical forms, so spellings such as "a/.." are recognised as the root too.
    if (isRoot) *isRoot = !parentOnly && canonical == canonicalBase;
    if (beneath) {
        // Built from the canonical location: links inside the root are already resolved here, so
        // the later open can refuse every link it meets and still reach files behind such links.
        beneath->root = fs::detail::make_native_access_form_i18n(fs::basic_path(canonicalBase));
        const std::string below = fs::detail::make_native_access_form_i18n(fs::basic_path(canonical));
        // With the root "/data/user" and the location "/data/user/a/b", the text from index 10 on
        // is "/a/b", which splits into "a" and "b". min keeps substr within the text.
        beneath->elements = elementsOf(below.substr(std::min(beneath->root.size(), below.size())));
    }
    return resolved;
}

// Registers an existing folder and returns its id. A relative path, a path that is not a folder,
// or "/" gives the nil uuid and registers nothing.
boost::uuids::uuid PersistentStorageServiceImpl::addCustomRootFolder(const fs::basic_path& folderPath) {
    const fl::ustring text = folderPath.string();
    if (fs::detail::get_root_path_length(text) == 0 || !fs::is_directory(folderPath)) return boost::uuids::nil_uuid();
    // Links are resolved once, here, so the location found now is what gets stored, not the links
    // that led to it.
    const fs::basic_path canonical = fs::weakly_canonical(folderPath);
    // As a root, "/" would make liesUnder accept every location.
    if (canonical.string() == u"/") return boost::uuids::nil_uuid();
    const boost::uuids::uuid id = uuidGenerator();
    std::unique_lock lock(customRootsLock);
    customRoots.try_emplace(id, canonical);
    return id;
}

// Streams already open below the folder keep working, since they hold a descriptor and no longer
// refer to the root. An unknown id is ignored.
void PersistentStorageServiceImpl::removeCustomRootFolder(const boost::uuids::uuid& id) {
    std::unique_lock lock(customRootsLock);
    customRoots.erase(id);
}

bool PersistentStorageServiceImpl::openStream(const std::string& folder, const std::string& path,
                                              std::ios_base::openmode mode, StorageRoot root,
                                              boost::uuids::uuid& streamId,
                                              const std::optional<boost::uuids::uuid>& customRootId) {
    // Without a client the stream is left out of the per-client bound, and closeClient does not
    // close it.
    return openStream(folder, path, mode, root, streamId, customRootId, std::nullopt);
}

// Returns true with a new id once the stream is in the table. A failed open returns false with a
// nil id, while a location outside the root, or a link in the way, throws instead.
bool PersistentStorageServiceImpl::openStream(const std::string& folder, const std::string& path,
                                              std::ios_base::openmode mode, StorageRoot root,
                                              boost::uuids::uuid& streamId,
                                              const std::optional<boost::uuids::uuid>& customRootId,
                                              const Client& client) {
    Beneath beneath;
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Whole, nullptr, &beneath);
    const std::string& shown = path.empty() ? folder : path;
    streamId = boost::uuids::nil_uuid();
    // A trailing separator means a folder. With out in the mode, "a/b/" creates the folders a and
    // b; the result is false in either case because no stream exists.
    if (!path.empty() && path.back() == '/') {
        if (mode & std::ios_base::out) {
            FOUNDATION_DIAG_LOG(
                channel(), kDetail,
                "Directory path passed to openStream: " << path << ". Creating directory instead of opening stream.");
            const int err = detail::makeFoldersBeneath(beneath.root, beneath.elements);
            if (detail::blockedByLink(err)) accessViolation(shown);
            if (err != 0)
                FOUNDATION_DIAG_LOG(channel(), kFailure,
                                    "Unable to create directory in openStream: " << utf8(resolved));
        }
        return false;
    }
    FOUNDATION_DIAG_LOG(channel(), kLifeCycle, "Request to open file stream for " << utf8(resolved));
    // Worked out before the file is touched, so a refused mode neither creates nor empties
    // anything.
    const int flags = openFlags(mode);
    if (flags < 0) return false;
    vy::internal::UniqueFd fd;
    // Opened by descriptor below the root: a link put in the way after the
    // check above (or one left dangling) is refused, never followed.
    const int err = detail::openBeneath(beneath.root, beneath.elements, flags, (mode & std::ios_base::out) != 0, fd);
    if (detail::blockedByLink(err)) accessViolation(shown);
    if (err != 0) return false;
    // A buffer built over an existing descriptor does not seek to the end for ate by itself, so
    // the descriptor is moved first. On something that cannot seek, such as a pipe, the open fails
    // here.
    if ((mode & std::ios_base::ate) && ::lseek(fd.get(), 0, SEEK_END) < 0) return false;
    auto entry = std::make_shared<OpenStream>(std::move(fd), mode);
    if (!entry->buffer.is_open()) return false;
    entry->client = client;
    const boost::uuids::uuid id = uuidGenerator();
    // When the entry is refused its last reference goes away, which closes the file, and streamId
    // stays nil.
    if (!insertStream(id, std::move(entry))) return false;
    streamId = id;
    FOUNDATION_DIAG_LOG(channel(), kLifeCycle, "Stream ID " << id);
    return true;
}

// The client's count is checked where the stream goes in, so that opens
// racing each other cannot pass the bound together.
bool PersistentStorageServiceImpl::insertStream(const boost::uuids::uuid& id, std::shared_ptr<OpenStream> entry) {
    std::lock_guard lock(streamsMutex);
    // The stream that brings the count up to kMaxStreamsPerClient is still accepted, the next one
    // is refused. Streams without a client skip the test.
    if (entry->client && streamsPerClient[*entry->client] >= kMaxStreamsPerClient) {
        FOUNDATION_DIAG_LOG(channel(), kFailure, "Too many open streams for client " << *entry->client);
        return false;
    }
    // An id already in the table leaves the older stream in place. The count is raised after this
    // point, so it keeps matching the streams the table holds for the client.
    if (!openStreams.try_emplace(id, entry).second) return false;
    if (entry->client) ++streamsPerClient[*entry->client];
    return true;
}

// Under streamsMutex, once the stream left the table.
void PersistentStorageServiceImpl::forgetStream(const OpenStream& entry) {
    if (!entry.client) return;
    auto it = streamsPerClient.find(*entry.client);
    // A count that reaches zero is erased, so the map does not grow with clients that have closed
    // their streams.
    if (it != streamsPerClient.end() && --it->second == 0) streamsPerClient.erase(it);
}

// Gives 0 for an unknown client, using find so that asking does not add an entry.
std::size_t PersistentStorageServiceImpl::openStreamCount(std::uint32_t client) {
    std::lock_guard lock(streamsMutex);
    auto it = streamsPerClient.find(client);
    return it == streamsPerClient.end() ? 0 : it->second;
}

// The shared pointer keeps the stream alive if another thread closes it meanwhile. streamsMutex is
// released on return, so a slow operation on one stream does not hold up the others; callers then
// take the entry's lock and test closed.
std::shared_ptr<PersistentStorageServiceImpl::OpenStream> PersistentStorageServiceImpl::findStream(
    const boost::uuids::uuid& id) {
    std::lock_guard lock(streamsMutex);
    auto it = openStreams.find(id);
    return it == openStreams.end() ? nullptr : it->second;
}

// Takes the stream out of the table first, so new look-ups fail at once, and closes it afterwards
// outside streamsMutex. Returns false for an unknown id, hence also on a second call with the same
// id.
bool PersistentStorageServiceImpl::closeStream(const boost::uuids::uuid& id) {
    FOUNDATION_DIAG_LOG(channel(), kLifeCycle, "Close stream " << boost::uuids::to_string(id));
    std::shared_ptr<OpenStream> entry;
    {
        std::lock_guard lock(streamsMutex);
        auto it = openStreams.find(id);
        if (it == openStreams.end()) return false;
        // Keeps a reference beyond the erase; forgetStream and the closing below still need the
        // entry.
        entry = std::move(it->second);
        openStreams.erase(it);
        forgetStream(*entry);
    }
    // Waits for an operation already running on the stream.
    std::lock_guard lock(entry->lock);
    entry->buffer.close();
    // Set while the lock is held, so an operation that was waiting for it sees the flag before
    // using the closed buffer.
    entry->closed = true;
    return true;
}

// Returns whether the end was reached and leaves in data what was read. An unknown or closed
// stream gives true and no data, which ends a caller's read loop.
bool PersistentStorageServiceImpl::read(const boost::uuids::uuid& id, std::uint64_t count,
                                        std::vector<std::uint8_t>& data) {
    data.clear();
    auto entry = findStream(id);
    bool eof = true;
    if (entry) {
        std::lock_guard lock(entry->lock);
        auto& s = entry->stream;
        if (!entry->closed && s.good()) {
            // A count from the wire is never trusted: the buffer grows only
            // as bytes arrive, up to the cap.
            const std::uint64_t wanted = count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                             ? 0
                                             : std::min(count, kMaxReadBytes);
            std::size_t got = 0;
            while (got < wanted) {
                // The step is the larger of 64 KiB and what has arrived, so from the second step
                // on the buffer doubles. If 200000 bytes are wanted, the steps are 65536, 65536
                // and 68928.
                const std::size_t step = std::min<std::uint64_t>(wanted - got, std::max(kFirstReadStep, got));
                data.resize(got + step);
                s.read(reinterpret_cast<char*>(data.data() + got), static_cast<std::streamsize>(step));
                // A short read delivers fewer bytes than the step; gcount tells how many really
                // arrived.
                got += static_cast<std::size_t>(s.gcount());
                if (!s.good()) break;
            }
            // Cuts off the unused part of the last step, so data holds just the bytes read.
            data.resize(got);
        }
        // The end is noticed when a read goes past it. Asking for exactly the bytes that are left
        // returns false, and the next read returns true with no data.
        eof = entry->closed || s.eof();
    }
    if (channel().enabled(kDetail)) {
        channel().log(kDetail, "read");
        FOUNDATION_DIAG_LOG(channel(), kDetail,
                            " streamID=" << id << " bytesRequested=" << count << " output.size()=" << data.size()
                                         << " s.eof()=" << (eof ? 1 : 0));
    }
    return eof;
}

bool PersistentStorageServiceImpl::write(const boost::uuids::uuid& id, const std::vector<std::uint8_t>& bytes) {
    // One look at the mask per call: it is a look-up in the process-wide table.
    if (channel().enabled(kDetail)) {
        channel().log(kDetail, "write");
        FOUNDATION_DIAG_LOG(channel(), kDetail, " streamID=" << id << " bytesToWrite.size()=" << bytes.size());
    }
    // Writing nothing succeeds before any look-up, so it returns true even for an unknown id.
    if (bytes.empty()) return true;
    auto entry = findStream(id);
    if (!entry) return false;
    std::lock_guard lock(entry->lock);
    auto& s = entry->stream;
    if (entry->closed || !entry->buffer.is_open()) return false;
    s.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // True means the stream accepted the bytes. Some may still sit in its buffer until a flush or
    // the close.
    return !s.fail();
}

// Returns the resulting position, or -1 if the stream is unknown or closed or cannot tell its
// position. A mode with neither in nor out moves nothing and just reports where the stream stands.
std::streampos PersistentStorageServiceImpl::seek(const boost::uuids::uuid& id, std::streamoff position,
                                                  std::ios_base::seekdir direction, std::ios_base::openmode mode) {
    if (channel().enabled(kDetail)) {
        channel().log(kDetail, "seek");
        FOUNDATION_DIAG_LOG(channel(), kDetail, " streamID=" << id);
    }
    auto entry = findStream(id);
    if (!entry) return std::streampos(-1);
    std::lock_guard lock(entry->lock);
    if (entry->closed) return std::streampos(-1);
    auto& s = entry->stream;
    if (mode & std::ios_base::in) s.seekg(position, direction);
    if (mode & std::ios_base::out) s.seekp(position, direction);
    const std::streampos readPos = s.tellg();
    return readPos != std::streampos(-1) ? readPos : s.tellp();
}

// An unknown or closed stream is silently ignored.
void PersistentStorageServiceImpl::flush(const boost::uuids::uuid& id) {
    auto entry = findStream(id);
    if (!entry) return;
    std::lock_guard lock(entry->lock);
    if (!entry->closed) entry->stream.flush();
}

// Swaps the table out under streamsMutex and closes the streams after releasing it, so waiting for
// a busy stream does not block look-ups. Counts are cleared together with the table to keep the
// two in step.
void PersistentStorageServiceImpl::closeAllStreams() {
    decltype(openStreams) streams;
    {
        std::lock_guard lock(streamsMutex);
        streams.swap(openStreams);
        streamsPerClient.clear();
    }
    for (auto& [id, entry] : streams) {
        std::lock_guard lock(entry->lock);
        entry->buffer.close();
        entry->closed = true;
    }
}

// Drops what belongs to one client: its open streams, its count and its shared stream
// reservations. Repeating the call for the same client does no harm, as nothing is left to match.
void PersistentStorageServiceImpl::closeClient(std::uint32_t client) {
    std::vector<std::shared_ptr<OpenStream>> streams;
    {
        std::lock_guard lock(streamsMutex);
        for (auto it = openStreams.begin(); it != openStreams.end();) {
            // A stream opened without a client compares unequal to any number and stays open.
            if (it->second->client == client) {
                // The references are collected so that the files are closed after streamsMutex is
                // released, not during the walk.
                streams.push_back(std::move(it->second));
                it = openStreams.erase(it);
            } else {
                ++it;
            }
        }
        // Its streams have all left the table, so the count goes as a whole instead of through
        // forgetStream.
        streamsPerClient.erase(client);
    }
    // Taken now for the log line, since the list is emptied next.
    const std::size_t closed = streams.size();
    // Unlike closeStream this does not wait for an operation running on a
    // stream (a read on a pipe may block for good, and the caller may be
    // the exchange's only thread): an idle stream is closed here, as the
    // table held its last reference; a busy one once its operation ends.
    streams.clear();
    std::size_t reservations = 0;
    {
        std::unique_lock lock(sharedStreamsLock);
        for (auto it = sharedStreams.begin(); it != sharedStreams.end();) {
            if (it->second.client == client) {
                it = sharedStreams.erase(it);
                ++reservations;
            } else {
                ++it;
            }
        }
    }
    if (closed != 0 || reservations != 0)
        FOUNDATION_DIAG_LOG(channel(), kLifeCycle,
                            "Client " << client << " gone: closed " << closed << " streams, freed " << reservations
                                      << " shared streams");
}

// Stores the location without checking it or opening anything. A path that leaves its root
// therefore still gets an id here, and the exception comes from openSharedStream.
boost::uuids::uuid PersistentStorageServiceImpl::reserveSharedStream(
    const std::string& folder, const std::string& path, StorageRoot root,
    const std::optional<boost::uuids::uuid>& customRootId, const Client& client) {
    namespace d = fs::detail;
    SharedStreamReservation reservation{
        customRootId, root,
        fs::basic_path(d::make_native_form(
            d::make_generic_form(d::make_native_form(fl::i18n::utf8_to_ustring(path), true)), true)),
        folder, client};
    const boost::uuids::uuid id = uuidGenerator();
    std::unique_lock lock(sharedStreamsLock);
    sharedStreams.try_emplace(id, std::move(reservation));
    return id;
}

// Streams already opened from the reservation stay open; they are entries of their own in the
// stream table.
void PersistentStorageServiceImpl::freeSharedStream(const boost::uuids::uuid& id) {
    std::unique_lock lock(sharedStreamsLock);
    sharedStreams.erase(id);
}

// Opens the reserved location as an ordinary stream. The reservation stays, so it can be opened
// again until it is freed or its client goes. The new stream counts for the client passed here,
// which need not be the one that reserved it.
bool PersistentStorageServiceImpl::openSharedStream(const boost::uuids::uuid& id, std::ios_base::openmode mode,
                                                    boost::uuids::uuid& streamId, const Client& client) {
    SharedStreamReservation reservation;
    {
        std::shared_lock lock(sharedStreamsLock);
        auto it = sharedStreams.find(id);
        if (it == sharedStreams.end()) return false;
        // Copied so that the lock is released before the file is opened, and so that a concurrent
        // freeSharedStream cannot pull the data away.
        reservation = it->second;
    }
    // The factory root is read-only for shared streams, as their mode reports.
    if (reservation.root == StorageRoot::Factory && writes(mode)) {
        streamId = boost::uuids::nil_uuid();
        return false;
    }
    return openStream(reservation.folder, utf8(reservation.path), mode, reservation.root, streamId,
                      reservation.customRootId, client);
}

// The first value tells whether writing is allowed, the second whether the id is known: a factory
// reservation gives {false, true}, one in another root {true, true}, an unknown id {false, false}.
std::pair<bool, bool> PersistentStorageServiceImpl::getSharedStreamMode(const boost::uuids::uuid& id) {
    std::shared_lock lock(sharedStreamsLock);
    auto it = sharedStreams.find(id);
    if (it == sharedStreams.end()) return {false, false};
    return {it->second.root != StorageRoot::Factory, true};
}

// Lists one level, pairing each name with whether it is a folder. Throws FolderNotFound when the
// location is not a folder.
std::vector<std::pair<std::string, bool>> PersistentStorageServiceImpl::listFolderContents(
    const std::string& folder, const std::string& path, StorageRoot root, const std::regex& filter,
    const std::optional<boost::uuids::uuid>& customRootId) {
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Whole);
    {
        std::shared_lock lock(fileSystemLock);
        if (!fs::is_directory(resolved)) throw FolderNotFound(utf8(resolved));
    }
    FOUNDATION_DIAG_LOG(channel(), kLifeCycle, "Folder listing for " << utf8(resolved));
    std::vector<std::pair<std::string, bool>> entries;
    fs::detail::upath_directory_iterator_impl it(resolved.string());
    while (it.next()) {
        const std::string name = fl::i18n::to_string(it.entry().filename());
        // The filter has to match the whole name: "a" selects "a" but not "ab".
        if (!std::regex_match(name, filter) || name == "." || name == "..") continue;
        const fs::basic_path full(fs::detail::make_native_form(it.entry().full_pathname(), true));
        entries.emplace_back(name, fs::is_directory(fs::status(full)));
    }
    return entries;
}

void PersistentStorageServiceImpl::removeFolder(const std::string& folder, const std::string& path, StorageRoot root,
                                                const std::optional<boost::uuids::uuid>& customRootId) {
    bool isRoot = false;
    // isRoot also catches a folder and path that lead back to the root, such as "a/..", which
    // remove_all would otherwise empty.
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Whole, &isRoot);
    // Any process may ask: a root itself is never removed.
    if (isRoot) throw std::runtime_error(utf8(resolved) + " is a storage root");
    // Keeps out the other removals and the time stamp calls until the tree is gone. Stream
    // operations do not take this lock.
    std::unique_lock lock(fileSystemLock);
    if (!fs::is_directory(fs::status(resolved))) throw FolderNotFound(utf8(resolved));
    fs::remove_all(resolved);
}

void PersistentStorageServiceImpl::removeFile(const std::string& folder, const std::string& path, StorageRoot root,
                                              const std::optional<boost::uuids::uuid>& customRootId) {
    // The parent check allows a link that points out of the root to be removed; the link's target
    // is not touched.
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Parent);
    std::unique_lock lock(fileSystemLock);
    const fs::file_status st = fs::status(resolved);
    // A folder or a missing entry ends here, so folders have to go through removeFolder.
    if (!fs::is_regular_file(st) && !fs::is_symlink(st)) throw FileNotFound(utf8(resolved));
    fs::remove(resolved);
}

boost::posix_time::ptime PersistentStorageServiceImpl::getLastModified(
    const std::string& folder, const std::string& path, StorageRoot root,
    const std::optional<boost::uuids::uuid>& customRootId) {
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Whole);
    std::shared_lock lock(fileSystemLock);
    // The exception carries the path as the caller gave it, not the resolved location.
    if (!fs::exists(resolved)) throw ResourceNotFound(path);
    return fs::status(resolved).last_write_time();
}

void PersistentStorageServiceImpl::setLastModified(const std::string& folder, const std::string& path, StorageRoot root,
                                                   const boost::posix_time::ptime& time,
                                                   const std::optional<boost::uuids::uuid>& customRootId) {
    const fs::basic_path resolved = resolve(folder, path, root, customRootId, Confine::Whole);
    // Exclusive and held over both the test and the change, so removeFile or removeFolder cannot
    // take the entry away in between.
    std::unique_lock lock(fileSystemLock);
    if (!fs::exists(resolved)) throw ResourceNotFound(path);
    fs::last_write_time(resolved, time);
}

}  // namespace agent::persistentstorage
