#pragma once
// Files of the storage service as Boost.Iostreams devices.
//
//   PersistentStorageDeviceClient storage("myComponent", directory);
//   boost::iostreams::stream<PersistentStorageUserSink> out(
//       storage.makePersistentStorageUserSinkDevice("settings.bin", std::ios::binary));
//   out << data;
//   out.flush();
//
// The client takes the service's direct-call proxy when the service runs on
// the directory client's own node and publishes one, and the
// message-passing client otherwise (MessagePassingPersistentStorage.h);
// every device it makes shares that proxy. Path devices address the
// client's folder (the special devices a folder their caller names) below
// the factory or the user root; shared-stream devices address a stream
// reserved with reserveSharedStream. Each call blocks until the service
// answered; every error the proxy's future carries leaves the call.
//
// Devices: a failed open is no error; the device stays closed (reads -1,
// writes 0, seek 0, flush false, close nothing). A read returns -1 at end
// of file, when the answer brought no bytes, and on a null buffer; 0 for a
// count below 1; never more than count bytes. Copies of a device share one
// open stream; the last copy closes it and logs what that close throws
// ("Exception caught: " on "agent::persistentstorageclient", at 16).

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/variant.hpp>
#include <ios>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/persistentstorage/StorageRoot.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "fl/filesystem/path.h"

namespace agent::core::serviceutils {
class ServiceStub;
}
namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::persistentstorage {

using StorageProxy = persistentstorageinterfaces::IPersistentStorageServiceProxy;
using OptionalCustomRoot = std::optional<boost::uuids::uuid>;

// One stream of the service, shared by the copies of a device.
class PersistentStorageDevice {
public:
    class Impl;

    PersistentStorageDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy);
    // Opens at once (see open).
    PersistentStorageDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy, const std::string& path,
                            const StorageRoot& root, std::ios_base::openmode mode, OptionalCustomRoot customRootId);
    PersistentStorageDevice(const PersistentStorageDevice&) = default;
    PersistentStorageDevice(PersistentStorageDevice&&) noexcept = default;
    PersistentStorageDevice& operator=(const PersistentStorageDevice&) = default;
    PersistentStorageDevice& operator=(PersistentStorageDevice&&) noexcept = default;
    ~PersistentStorageDevice();

    // A refused open leaves the device closed with the nil id; an error of
    // the service leaves the call.
    void open(const std::string& path, const StorageRoot& root, std::ios_base::openmode mode,
              OptionalCustomRoot customRootId);
    void open(const boost::uuids::uuid& sharedStream, std::ios_base::openmode mode);

    std::streamsize read(char* buffer, std::streamsize count);
    std::streamsize write(const char* buffer, std::streamsize count);
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction,
                        std::ios_base::openmode which);
    bool flush();
    void close();
    bool is_open() const;
    bool eof() const;
    boost::uuids::uuid get_stream_id() const;

private:
    std::shared_ptr<Impl> impl_;
};

namespace detail {

// What the wrappers share: one device, and the mode each forces.
class DeviceWrapper {
public:
    using char_type = char;

    bool is_open() const { return device_.is_open(); }
    bool eof() const { return device_.eof(); }
    boost::uuids::uuid get_stream_id() const { return device_.get_stream_id(); }
    void close() { device_.close(); }

protected:
    explicit DeviceWrapper(PersistentStorageDevice device) : device_(std::move(device)) {}
    PersistentStorageDevice device_;
};

inline std::ios_base::openmode reading(std::ios_base::openmode m) {
    return (m & ~std::ios_base::out) | std::ios_base::in;
}
inline std::ios_base::openmode writing(std::ios_base::openmode m) {
    return (m & ~std::ios_base::in) | std::ios_base::out;
}

template <StorageRoot Root>
class SourceDevice : public DeviceWrapper {
public:
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag, boost::iostreams::closable_tag {};

    SourceDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy)
        : DeviceWrapper(PersistentStorageDevice(std::move(folderName), std::move(proxy))) {}
    SourceDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy, const std::string& path,
                 std::ios_base::openmode mode)
        : DeviceWrapper(PersistentStorageDevice(std::move(folderName), std::move(proxy), path, Root, reading(mode),
                                                std::nullopt)) {}

    void open(const std::string& path, std::ios_base::openmode mode) {
        device_.open(path, Root, reading(mode), std::nullopt);
    }
    std::streamsize read(char* buffer, std::streamsize count) { return device_.read(buffer, count); }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return device_.seek(offset, direction, std::ios_base::in);
    }
};

template <StorageRoot Root>
class SinkDevice : public DeviceWrapper {
public:
    struct category : boost::iostreams::output_seekable,
                      boost::iostreams::device_tag,
                      boost::iostreams::closable_tag,
                      boost::iostreams::flushable_tag {};

    SinkDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy)
        : DeviceWrapper(PersistentStorageDevice(std::move(folderName), std::move(proxy))) {}
    SinkDevice(std::string folderName, std::shared_ptr<StorageProxy> proxy, const std::string& path,
               std::ios_base::openmode mode)
        : DeviceWrapper(PersistentStorageDevice(std::move(folderName), std::move(proxy), path, Root, writing(mode),
                                                std::nullopt)) {}

    void open(const std::string& path, std::ios_base::openmode mode) {
        device_.open(path, Root, writing(mode), std::nullopt);
    }
    std::streamsize write(const char* buffer, std::streamsize count) { return device_.write(buffer, count); }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return device_.seek(offset, direction, std::ios_base::out);
    }
    bool flush() { return device_.flush(); }
};

}  // namespace detail

class PersistentStorageFactorySource : public detail::SourceDevice<StorageRoot::Factory> {
public:
    using SourceDevice::SourceDevice;
};
class PersistentStorageFactorySink : public detail::SinkDevice<StorageRoot::Factory> {
public:
    using SinkDevice::SinkDevice;
};
class PersistentStorageUserSource : public detail::SourceDevice<StorageRoot::User> {
public:
    using SourceDevice::SourceDevice;
};
class PersistentStorageUserSink : public detail::SinkDevice<StorageRoot::User> {
public:
    using SinkDevice::SinkDevice;
};

struct ReadWriteSharedStreamToken {
    boost::uuids::uuid id{};
};
struct ReadOnlySharedStreamToken {
    boost::uuids::uuid id{};
};
struct WriteOnlySharedStreamToken {
    boost::uuids::uuid id{};
};
using SharedStreamToken =
    boost::variant<ReadWriteSharedStreamToken, ReadOnlySharedStreamToken, WriteOnlySharedStreamToken>;

class ReadOnlySharedStream : public detail::DeviceWrapper {
public:
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag, boost::iostreams::closable_tag {};

    ReadOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadOnlySharedStreamToken token,
                         std::ios_base::openmode mode);
    ReadOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                         std::ios_base::openmode mode);

    std::streamsize read(char* buffer, std::streamsize count) { return device_.read(buffer, count); }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return device_.seek(offset, direction, std::ios_base::in);
    }
};

class WriteOnlySharedStream : public detail::DeviceWrapper {
public:
    struct category : boost::iostreams::output_seekable,
                      boost::iostreams::device_tag,
                      boost::iostreams::closable_tag,
                      boost::iostreams::flushable_tag {};

    WriteOnlySharedStream(std::shared_ptr<StorageProxy> proxy, WriteOnlySharedStreamToken token,
                          std::ios_base::openmode mode);
    WriteOnlySharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                          std::ios_base::openmode mode);

    std::streamsize write(const char* buffer, std::streamsize count) { return device_.write(buffer, count); }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return device_.seek(offset, direction, std::ios_base::out);
    }
    bool flush() { return device_.flush(); }
};

class ReadWriteSharedStream : public detail::DeviceWrapper {
public:
    struct category : boost::iostreams::seekable_device_tag,
                      boost::iostreams::closable_tag,
                      boost::iostreams::flushable_tag {};

    ReadWriteSharedStream(std::shared_ptr<StorageProxy> proxy, ReadWriteSharedStreamToken token,
                          std::ios_base::openmode mode);

    std::streamsize read(char* buffer, std::streamsize count) { return device_.read(buffer, count); }
    std::streamsize write(const char* buffer, std::streamsize count) { return device_.write(buffer, count); }
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
        return device_.seek(offset, direction, std::ios_base::in | std::ios_base::out);
    }
    bool flush() { return device_.flush(); }
};

class PersistentStorageDeviceClient {
public:
    using Entries = StorageProxy::Entries;

    // Looks the service up (its errors leave the constructor) and chooses the proxy.
    PersistentStorageDeviceClient(std::string folderName, directory::DirectoryServiceClient& directory);
    ~PersistentStorageDeviceClient();
    PersistentStorageDeviceClient(const PersistentStorageDeviceClient&) = delete;
    PersistentStorageDeviceClient& operator=(const PersistentStorageDeviceClient&) = delete;

    PersistentStorageFactorySource makePersistentStorageFactorySourceDevice();
    PersistentStorageFactorySource makePersistentStorageFactorySourceDevice(const std::string& path,
                                                                            std::ios_base::openmode mode);
    PersistentStorageFactorySink makePersistentStorageFactorySinkDevice();
    PersistentStorageFactorySink makePersistentStorageFactorySinkDevice(const std::string& path,
                                                                        std::ios_base::openmode mode);
    PersistentStorageUserSource makePersistentStorageUserSourceDevice();
    PersistentStorageUserSource makePersistentStorageUserSourceDevice(const std::string& path,
                                                                      std::ios_base::openmode mode);
    PersistentStorageUserSink makePersistentStorageUserSinkDevice();
    PersistentStorageUserSink makePersistentStorageUserSinkDevice(const std::string& path,
                                                                  std::ios_base::openmode mode);

    // Devices on a folder the caller names instead of the client's.
    PersistentStorageFactorySource makePersistentStorageFactorySourceSpecialDevice(const std::string& folderName);
    PersistentStorageFactorySource makePersistentStorageFactorySourceSpecialDevice(const std::string& folderName,
                                                                                   const std::string& path,
                                                                                   std::ios_base::openmode mode);
    PersistentStorageUserSource makePersistentStorageUserSourceSpecialDevice(const std::string& folderName);
    PersistentStorageUserSource makePersistentStorageUserSourceSpecialDevice(const std::string& folderName,
                                                                             const std::string& path,
                                                                             std::ios_base::openmode mode);
    PersistentStorageUserSink makePersistentStorageUserSinkSpecialDevice(const std::string& folderName);
    PersistentStorageUserSink makePersistentStorageUserSinkSpecialDevice(const std::string& folderName,
                                                                         const std::string& path,
                                                                         std::ios_base::openmode mode);

    // std::runtime_error "missing read permission on shared stream:<uuid>" or
    // "missing write permission on shared stream:<uuid>" for a token of the
    // wrong kind, raised before anything is opened.
    ReadOnlySharedStream makePersistentStorageReadOnlyDevice(const boost::uuids::uuid& sharedStream,
                                                             std::ios_base::openmode mode);
    WriteOnlySharedStream makePersistentStorageWriteOnlyDevice(const boost::uuids::uuid& sharedStream,
                                                               std::ios_base::openmode mode);
    ReadWriteSharedStream makePersistentStorageReadWriteDevice(const boost::uuids::uuid& sharedStream,
                                                               std::ios_base::openmode mode);
    // std::runtime_error "Invalid shared token access" for a stream that
    // may be neither read nor written (freed, never reserved).
    SharedStreamToken getSharedStreamToken(const boost::uuids::uuid& sharedStream);

    boost::uuids::uuid reserveSharedStream(const std::string& path, StorageRoot root, OptionalCustomRoot customRootId);
    void freeSharedStream(const boost::uuids::uuid& sharedStream);
    Entries listFolderContents(const std::string& path, const std::string& filter, StorageRoot root,
                               OptionalCustomRoot customRootId);
    void removeUserFolder(const std::string& path);
    void removeUserFile(const std::string& path);
    // An empty folder override means the client's folder.
    boost::posix_time::ptime getFactoryLastModified(const std::string& path, const std::string& folderOverride = {});
    boost::posix_time::ptime getUserLastModified(const std::string& path, const std::string& folderOverride = {});
    void setUserLastModified(const std::string& path, const boost::posix_time::ptime& time);
    boost::uuids::uuid addCustomRootFolder(fl::filesystem::basic_path folderPath);
    void removeCustomRootFolder(boost::uuids::uuid customRootId);

private:
    bool getDirectCallProxy(const core::serviceutils::ServiceStub& stub);
    void createImplPtr();

    directory::DirectoryServiceClient& directoryClient;
    std::string folderName;
    std::shared_ptr<StorageProxy> proxy;
};

}  // namespace agent::persistentstorage
