/*
 * Implements the storage device as a thin handle over a shared Impl, which holds the stream id,
 * the open and end flags and the proxy. An open asks the proxy for a stream and opened records the
 * answer; reads, writes, seeks and flushes then pass that id to the proxy and block on its future.
 * Copies of a device point to one Impl, so closing or reaching the end through one copy shows in
 * the others. The shared-stream classes at the end build such a device from a token's id and force
 * the mode that their kind allows.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "ResultHandling.h"
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"

namespace agent::persistentstorage {

using boost::uuids::uuid;

// The state behind all copies of one device. While openFlag is set, streamId names a stream that
// the service opened for it; the calls test the flag before they use the id.
class PersistentStorageDevice::Impl {
public:
    Impl(std::string folder, std::shared_ptr<StorageProxy> p) : folderName(std::move(folder)), proxy(std::move(p)) {}
    // Runs when the last copy of the device goes. A destructor that lets an exception out ends the
    // program, so whatever close throws is caught and logged.
    ~Impl() {
        try {
            close();
        } catch (...) {
            client::logCaught();
        }
    }
    // Two Impl objects with the same stream id would both close it, so sharing goes through the
    // pointer in the device instead.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void open(const std::string& path, const StorageRoot& root, std::ios_base::openmode mode,
              OptionalCustomRoot customRootId) {
        opened(proxy->openStream(folderName, path, mode, root, customRootId));
    }
    void open(const uuid& sharedStream, std::ios_base::openmode mode) {
        opened(proxy->openSharedStream(sharedStream, mode));
    }

    std::streamsize read(char* buffer, std::streamsize count) {
        // This test precedes the one on count, so a read of 0 bytes gives -1 on a closed or
        // finished stream and 0 otherwise.
        if (!openFlag || buffer == nullptr || endFlag) return -1;
        // Also guards the cast below: a negative count would turn into a huge unsigned one.
        if (count < 1) return 0;
        auto [atEnd, bytes] = proxy->read(streamId, static_cast<std::uint64_t>(count)).get();
        // Stored before the bytes are looked at, as the last bytes can arrive together with the
        // end mark. If a request for 16 brings 10 bytes and the mark, this call returns 10 and the
        // next returns -1 without asking the service.
        endFlag = atEnd;
        if (bytes.empty()) return -1;
        // The client refuses longer answers; the bound holds whatever proxy this is.
        const auto n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(count));
        std::memcpy(buffer, bytes.data(), n);
        return static_cast<std::streamsize>(n);
    }

    // All or nothing: the result is the full count or 0, never a part. A count of 5 gives 5 if the
    // proxy reports success and 0 if it reports failure.
    std::streamsize write(const char* buffer, std::streamsize count) {
        if (!openFlag || buffer == nullptr || count < 1) return 0;
        // Bytes to bytes, so the copy is one memmove and not a loop converting each char.
        const auto* first = reinterpret_cast<const std::uint8_t*>(buffer);
        StorageProxy::Bytes bytes(first, first + count);
        return proxy->write(streamId, bytes).get() ? count : 0;
    }

    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction,
                        std::ios_base::openmode which) {
        // A closed device answers 0, whereas an open one passes on the proxy's result, such as the
        // message-passing client's -1 for a position before the beginning.
        if (!openFlag) return std::streampos(0);
        return proxy->seek(streamId, std::streampos(std::streamoff(offset)), direction, which).get();
    }

    bool flush() {
        if (!openFlag) return false;
        // The future has no value, so failure shows only as an exception from get; reaching the
        // next line means the flush was answered without error.
        proxy->flush(streamId).get();
        return true;
    }

    // A second close does nothing. The flag is cleared only after the answer, so if get throws,
    // the device still counts as open and the destructor tries the close once more.
    void close() {
        if (!openFlag) return;
        (void)proxy->closeStream(streamId).get();
        openFlag = false;
        streamId = uuid{};
    }

    bool isOpen() const { return openFlag; }
    bool atEnd() const { return endFlag; }
    uuid id() const { return streamId; }

private:
    // Takes the answer of either kind of open. The flags are reset before get, so an error thrown
    // there leaves the device closed. A refused open stores the nil id, and openFlag is set last,
    // once the id is in place.
    void opened(std::future<std::pair<bool, uuid>> answer) {
        endFlag = false;
        openFlag = false;
        auto [ok, id] = answer.get();
        streamId = ok ? id : uuid{};
        openFlag = ok;
    }

    // Used only when opening by path; a shared stream is found by its id.
    std::string folderName;
    std::shared_ptr<StorageProxy> proxy;
    uuid streamId{};
    std::atomic<bool> openFlag{false};
    // A device never opened reads as at its end.
    std::atomic<bool> endFlag{true};
};

PersistentStorageDevice::PersistentStorageDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy)
    : impl_(std::make_shared<Impl>(std::move(folderName), std::move(proxy))) {}

// Delegates first, so the object counts as constructed before the open. If the open throws, the
// destructor still runs and releases the Impl.
PersistentStorageDevice::PersistentStorageDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy,
                                                 const std::string& path, const StorageRoot& root,
                                                 std::ios_base::openmode mode, OptionalCustomRoot customRootId)
    : PersistentStorageDevice(std::move(folderName), std::move(proxy)) {
    impl_->open(path, root, mode, customRootId);
}

PersistentStorageDevice::~PersistentStorageDevice() = default;

// Like the other forwarding methods, this needs a device that has not been moved from: a move
// leaves impl_ null, and such a device may only be assigned to or destroyed.
void PersistentStorageDevice::open(const std::string& path, const StorageRoot& root, std::ios_base::openmode mode,
                                   OptionalCustomRoot customRootId) {
    impl_->open(path, root, mode, customRootId);
}
void PersistentStorageDevice::open(const uuid& sharedStream, std::ios_base::openmode mode) {
    impl_->open(sharedStream, mode);
}
std::streamsize PersistentStorageDevice::read(char* buffer, std::streamsize count) {
    return impl_->read(buffer, count);
}
std::streamsize PersistentStorageDevice::write(const char* buffer, std::streamsize count) {
    return impl_->write(buffer, count);
}
std::streampos PersistentStorageDevice::seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction,
                                             std::ios_base::openmode which) {
    return impl_->seek(offset, direction, which);
}
bool PersistentStorageDevice::flush() { return impl_->flush(); }
void PersistentStorageDevice::close() { impl_->close(); }
bool PersistentStorageDevice::is_open() const { return impl_->isOpen(); }
bool PersistentStorageDevice::eof() const { return impl_->atEnd(); }
uuid PersistentStorageDevice::get_stream_id() const { return impl_->id(); }

namespace {

// Opens a reserved stream by id. Returning the device does not close the stream, since the result
// keeps the same Impl alive.
PersistentStorageDevice sharedDevice(std::shared_ptr<StorageProxy> proxy, const uuid& id,
                                     std::ios_base::openmode mode) {
    PersistentStorageDevice device(std::string(), std::move(proxy));
    device.open(id, mode);
    return device;
}

// Adds both directions and keeps the other bits: binary becomes in | out | binary.
std::ios_base::openmode both(std::ios_base::openmode m) { return m | std::ios_base::in | std::ios_base::out; }

}  // namespace

// The token's type selects the constructor, and there is none for a write-only token, so that mix
// does not compile.
ReadOnlySharedStream::ReadOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadOnlySharedStreamToken token,
                                           std::ios_base::openmode mode)
    : DeviceWrapper(sharedDevice(std::move(proxy), token.id, detail::reading(mode))) {}
// A read-write token is narrowed here: reading drops out and adds in, so in | out | binary opens
// as in | binary.
ReadOnlySharedStream::ReadOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                                           std::ios_base::openmode mode)
    : DeviceWrapper(sharedDevice(std::move(proxy), token.id, detail::reading(mode))) {}

// The mirror case: writing drops in and adds out, so a mode of in | binary opens as out | binary.
WriteOnlySharedStream::WriteOnlySharedStream(std::shared_ptr<StorageProxy> proxy, WriteOnlySharedStreamToken token,
                                             std::ios_base::openmode mode)
    : DeviceWrapper(sharedDevice(std::move(proxy), token.id, detail::writing(mode))) {}
WriteOnlySharedStream::WriteOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                                             std::ios_base::openmode mode)
    : DeviceWrapper(sharedDevice(std::move(proxy), token.id, detail::writing(mode))) {}

// Accepts only the read-write token, because the stream is opened for both directions whatever
// mode the caller passes.
ReadWriteSharedStream::ReadWriteSharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                                             std::ios_base::openmode mode)
    : DeviceWrapper(sharedDevice(std::move(proxy), token.id, both(mode))) {}

}  // namespace agent::persistentstorage
