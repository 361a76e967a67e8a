/*
 * Gives out stream devices and runs storage operations for one folder, all through a single proxy
 * object. Construction looks up the storage service and settles which proxy that is: the object
 * the service published when it lives on this client's node, or else one that works by messages.
 * The factory and user devices are built straight from the folder name and the proxy, while
 * shared-stream devices are built only after the proxy has said which permissions the stream
 * grants. The folder operations wait on the proxy's future, so callers see plain blocking calls
 * and receive errors as exceptions.
 */
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"

#include <boost/uuid/uuid_io.hpp>
#include <stdexcept>
#include <typeinfo>

#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/MessagePassingPersistentStorage.h"
#include "agent/serviceinterface/DirectCallProxy.h"

namespace agent::persistentstorage {

using boost::uuids::uuid;
using Accessor = serviceinterface::DirectCallProxyAccessor<StorageProxy>;

namespace {

// The error is returned, not thrown, so that the throw stands at the end of the calling method.
// With "read" the text becomes "missing read permission on shared stream:" followed by the id.
std::runtime_error missing(const char* what, const uuid& id) {
    return std::runtime_error(std::string("missing ") + what + " permission on shared stream:" + to_string(id));
}

}  // namespace

// The lookup runs in the body because createImplPtr reads both members. An exception from it
// leaves the constructor, so a constructed client has been through the choice of proxy.
PersistentStorageDeviceClient::PersistentStorageDeviceClient(std::string folder,
                                                             directory::DirectoryServiceClient& directory)
    : directoryClient(directory), folderName(std::move(folder)) {
    createImplPtr();
}

PersistentStorageDeviceClient::~PersistentStorageDeviceClient() = default;

void PersistentStorageDeviceClient::createImplPtr() {
    auto stub = directoryClient.lookupUniqueServiceName("persistentstorage", core::serviceutils::APIVersion(0, 1));
    const auto reference = stub.getServiceReference();
    // When getDirectCallProxy returns true it has already stored the proxy, so there is nothing
    // left to do. An equal node alone is not enough: without a usable accessor the message proxy
    // is built as well.
    if (reference.getNodeID() == directoryClient.getAssociatedServiceNodeRef() && getDirectCallProxy(stub)) return;
    proxy = std::make_shared<MessagePassingPersistentStorage>(folderName, directoryClient);
}

// On false the proxy member is untouched and the caller must fill it. The node is compared again
// here, so the method does not depend on its caller having done so before the accessor's address
// is used.
bool PersistentStorageDeviceClient::getDirectCallProxy(const core::serviceutils::ServiceStub& stub) {
    const auto reference = stub.getServiceReference();
    if (reference.getNodeID() != directoryClient.getAssociatedServiceNodeRef()) return false;
    // The accessor's address means something only in the process that
    // published it, which the equal node and the type tag vouch for.
    const auto* accessor = Accessor::fromReference(reference.getDirectCallAccessor(), reference.getAccessorTypeTag());
    if (accessor == nullptr) return false;
    auto published = accessor->get();
    // Tested before the move, so that an accessor with nothing behind it leads to the message
    // proxy instead of an empty one that the next call would dereference.
    if (!published) return false;
    proxy = std::move(published);
    return true;
}

// The braced return builds the device in place, from the client's own folder and proxy. This form
// hands over no path and no mode.
PersistentStorageFactorySource PersistentStorageDeviceClient::makePersistentStorageFactorySourceDevice() {
    return {folderName, proxy};
}
// Path and mode go to the device as given; this client checks neither.
PersistentStorageFactorySource PersistentStorageDeviceClient::makePersistentStorageFactorySourceDevice(
    const std::string& path, std::ios_base::openmode mode) {
    return {folderName, proxy, path, mode};
}
PersistentStorageFactorySink PersistentStorageDeviceClient::makePersistentStorageFactorySinkDevice() {
    return {folderName, proxy};
}
PersistentStorageFactorySink PersistentStorageDeviceClient::makePersistentStorageFactorySinkDevice(
    const std::string& path, std::ios_base::openmode mode) {
    return {folderName, proxy, path, mode};
}
// Factory and user devices get the same arguments; the returned type alone decides which of the
// two the caller works on.
PersistentStorageUserSource PersistentStorageDeviceClient::makePersistentStorageUserSourceDevice() {
    return {folderName, proxy};
}
PersistentStorageUserSource PersistentStorageDeviceClient::makePersistentStorageUserSourceDevice(
    const std::string& path, std::ios_base::openmode mode) {
    return {folderName, proxy, path, mode};
}
PersistentStorageUserSink PersistentStorageDeviceClient::makePersistentStorageUserSinkDevice() {
    return {folderName, proxy};
}
PersistentStorageUserSink PersistentStorageDeviceClient::makePersistentStorageUserSinkDevice(
    const std::string& path, std::ios_base::openmode mode) {
    return {folderName, proxy, path, mode};
}

// The special forms replace the client's folder with the caller's but keep the proxy, so another
// folder needs no second lookup. An empty folder is passed on as it is, unlike the empty override
// in getFactoryLastModified.
PersistentStorageFactorySource PersistentStorageDeviceClient::makePersistentStorageFactorySourceSpecialDevice(
    const std::string& folder) {
    return {folder, proxy};
}
PersistentStorageFactorySource PersistentStorageDeviceClient::makePersistentStorageFactorySourceSpecialDevice(
    const std::string& folder, const std::string& path, std::ios_base::openmode mode) {
    return {folder, proxy, path, mode};
}
PersistentStorageUserSource PersistentStorageDeviceClient::makePersistentStorageUserSourceSpecialDevice(
    const std::string& folder) {
    return {folder, proxy};
}
PersistentStorageUserSource PersistentStorageDeviceClient::makePersistentStorageUserSourceSpecialDevice(
    const std::string& folder, const std::string& path, std::ios_base::openmode mode) {
    return {folder, proxy, path, mode};
}
PersistentStorageUserSink PersistentStorageDeviceClient::makePersistentStorageUserSinkSpecialDevice(
    const std::string& folder) {
    return {folder, proxy};
}
PersistentStorageUserSink PersistentStorageDeviceClient::makePersistentStorageUserSinkSpecialDevice(
    const std::string& folder, const std::string& path, std::ios_base::openmode mode) {
    return {folder, proxy, path, mode};
}

// Turns the permission pair into a token type, which the device factories below then select on.
// The pair holds write first and read second: {true, false} gives a write-only token, and swapping
// the names would exchange the two one-sided tokens without a compile error.
SharedStreamToken PersistentStorageDeviceClient::getSharedStreamToken(const uuid& sharedStream) {
    auto [mayWrite, mayRead] = proxy->getSharedStreamMode(sharedStream).get();
    // Must come first, since a stream with both permissions would also satisfy either of the
    // narrower tests.
    if (mayWrite && mayRead) return ReadWriteSharedStreamToken{sharedStream};
    if (mayRead) return ReadOnlySharedStreamToken{sharedStream};
    if (mayWrite) return WriteOnlySharedStreamToken{sharedStream};
    // Reached with {false, false}, which is also the value getSharedStreamModeHandler gives for a
    // lost answer.
    throw std::runtime_error("Invalid shared token access");
}

// Reading is possible with a read-write or a read-only token. The pointer form of boost::get
// yields null for another type instead of throwing, so a write-only token falls through to the
// error.
ReadOnlySharedStream PersistentStorageDeviceClient::makePersistentStorageReadOnlyDevice(const uuid& sharedStream,
                                                                                        std::ios_base::openmode mode) {
    auto token = getSharedStreamToken(sharedStream);
    if (auto* rw = boost::get<ReadWriteSharedStreamToken>(&token)) return {proxy, *rw, mode};
    if (auto* ro = boost::get<ReadOnlySharedStreamToken>(&token)) return {proxy, *ro, mode};
    throw missing("read", sharedStream);
}

WriteOnlySharedStream PersistentStorageDeviceClient::makePersistentStorageWriteOnlyDevice(
    const uuid& sharedStream, std::ios_base::openmode mode) {
    auto token = getSharedStreamToken(sharedStream);
    if (auto* rw = boost::get<ReadWriteSharedStreamToken>(&token)) return {proxy, *rw, mode};
    if (auto* wo = boost::get<WriteOnlySharedStreamToken>(&token)) return {proxy, *wo, mode};
    throw missing("write", sharedStream);
}

ReadWriteSharedStream PersistentStorageDeviceClient::makePersistentStorageReadWriteDevice(
    const uuid& sharedStream, std::ios_base::openmode mode) {
    auto token = getSharedStreamToken(sharedStream);
    if (auto* rw = boost::get<ReadWriteSharedStreamToken>(&token)) return {proxy, *rw, mode};
    if (boost::get<ReadOnlySharedStreamToken>(&token)) throw missing("write", sharedStream);
    // Only a write-only token gets this far, because getSharedStreamToken throws when neither
    // permission is granted.
    throw missing("read", sharedStream);
}

uuid PersistentStorageDeviceClient::reserveSharedStream(const std::string& path, StorageRoot root,
                                                        OptionalCustomRoot customRootId) {
    return proxy->reserveSharedStream(folderName, path, root, customRootId).get();
}

void PersistentStorageDeviceClient::freeSharedStream(const uuid& sharedStream) {
    // The get() waits for completion and rethrows an error stored in the future; without it the
    // call could return early and the error would be lost.
    proxy->freeSharedStream(sharedStream).get();
}

PersistentStorageDeviceClient::Entries PersistentStorageDeviceClient::listFolderContents(
    const std::string& path, const std::string& filter, StorageRoot root, OptionalCustomRoot customRootId) {
    // The proxy takes root before filter, the reverse of this method's own parameters.
    return proxy->listFolderContents(folderName, path, root, filter, customRootId).get();
}

void PersistentStorageDeviceClient::removeUserFolder(const std::string& path) {
    // The root is fixed to the user's and no custom root is passed, so this call cannot name a
    // factory folder.
    proxy->removeFolder(folderName, path, StorageRoot::User, std::nullopt).get();
}

void PersistentStorageDeviceClient::removeUserFile(const std::string& path) {
    proxy->removeFile(folderName, path, StorageRoot::User, std::nullopt).get();
}

// An empty folderOverride means the client's own folder: for a client of "a", "" asks about "a"
// and "b" asks about "b".
boost::posix_time::ptime PersistentStorageDeviceClient::getFactoryLastModified(const std::string& path,
                                                                               const std::string& folderOverride) {
    return proxy
        ->getLastModified(folderOverride.empty() ? folderName : folderOverride, path, StorageRoot::Factory,
                          std::nullopt)
        .get();
}

boost::posix_time::ptime PersistentStorageDeviceClient::getUserLastModified(const std::string& path,
                                                                            const std::string& folderOverride) {
    return proxy
        ->getLastModified(folderOverride.empty() ? folderName : folderOverride, path, StorageRoot::User, std::nullopt)
        .get();
}

void PersistentStorageDeviceClient::setUserLastModified(const std::string& path, const boost::posix_time::ptime& time) {
    proxy->setLastModified(folderName, path, StorageRoot::User, time, std::nullopt).get();
}

uuid PersistentStorageDeviceClient::addCustomRootFolder(fl::filesystem::basic_path folderPath) {
    return proxy->addCustomRootFolder(std::move(folderPath)).get();
}

void PersistentStorageDeviceClient::removeCustomRootFolder(uuid customRootId) {
    proxy->removeCustomRootFolder(customRootId).get();
}

}  // namespace agent::persistentstorage
