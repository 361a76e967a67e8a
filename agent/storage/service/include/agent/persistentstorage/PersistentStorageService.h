#pragma once
// The storage service: the container plug-in that reads its two roots from
// configuration administration, builds the engine, publishes a direct-call
// proxy for clients in the same process, serves batches of storage requests
// on "doServiceWorkWrapper" and publishes itself in the directory as
// "persistentstorage" 0.1.
//
//   configuration record "agent::persistentstorage::PersistentStorageService":
//     "factoryRootFolder" and "userRootFolder", UTF-8 texts
//
// A batch runs its items one after another. An item whose operation fails
// where its answer has a failure form (status Failure or Invalid, the nil
// id, no bytes with end of file, position -1, or the bare request id) gets
// that answer and the batch goes on; a one-item batch lets such a failure
// leave the method instead, as the request's sender expects. A request that
// does not decode leaves the method with the decoding error; nothing is run.
//
// The service checks no client: any process that reaches the transport can
// read and write below the roots. It does keep track of them: streams and
// reservations made by a request are bound to the endpoint of the transport
// that sent it; each client holds at most
// PersistentStorageServiceImpl::kMaxStreamsPerClient open streams (an open
// past that is answered Failure), and when the container tells of a removed
// transport (the exchange's owner passes that on) its streams are closed and
// its reservations freed. A host without an exchange in its process hears of
// no removed transport; there the bound alone limits what a dead client
// leaves behind.

#include <memory>
#include <string>
#include <vector>

#include "agent/core/service/ServiceBase.h"
#include "agent/core/serviceutils/ExportedService.h"
#include "agent/core/serviceutils/TransportEvents.h"
#include "agent/core/transport/Message.h"
#include "agent/persistentstorage/PersistentStorageServiceImpl.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"

namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::persistentstorage {

class PersistentStorageService : public core::service::ServiceBase {
public:
    using Accessor =
        serviceinterface::DirectCallProxyAccessor<persistentstorageinterfaces::IPersistentStorageServiceProxy>;

    PersistentStorageService();
    ~PersistentStorageService() override;

    core::serviceutils::ServiceReference getServiceReference() const override;
    void setup(const core::service::StartupConfiguration& configuration) override;
    void shutdown() override;
    std::string serviceName() const override;

    // One batch of requests, answered in order.
    core::transport::Message doServiceWork(core::transport::MessageView request);

    using Client = PersistentStorageServiceImpl::Client;

    bool openStream(const std::string& folder, const std::string& path, std::ios_base::openmode mode, StorageRoot root,
                    boost::uuids::uuid& streamId, const std::optional<boost::uuids::uuid>& customRootId,
                    const Client& client = std::nullopt);
    bool closeStream(const boost::uuids::uuid& id);
    bool read(const boost::uuids::uuid& id, std::uint64_t count, std::vector<std::uint8_t>& data);
    bool write(const boost::uuids::uuid& id, const std::vector<std::uint8_t>& bytes);
    std::streampos seek(const boost::uuids::uuid& id, std::streamoff position, std::ios_base::seekdir direction,
                        std::ios_base::openmode mode);
    void flush(const boost::uuids::uuid& id);
    void closeAllStreams();
    boost::uuids::uuid reserveSharedStream(const std::string& folder, const std::string& path, StorageRoot root,
                                           const std::optional<boost::uuids::uuid>& customRootId,
                                           const Client& client = std::nullopt);
    void freeSharedStream(const boost::uuids::uuid& id);
    bool openSharedStream(const boost::uuids::uuid& id, std::ios_base::openmode mode, boost::uuids::uuid& streamId,
                          const Client& client = std::nullopt);
    std::pair<bool, bool> getSharedStreamMode(const boost::uuids::uuid& id);

private:
    void stopHearingOfRemovedTransports();

    std::unique_ptr<PersistentStorageServiceImpl> impl;
    core::serviceutils::TransportEvents* transportEvents = nullptr;
    std::uint64_t transportListener = 0;
    Accessor directCallAccessor;
    std::unique_ptr<directory::DirectoryServiceClient> directoryClient;
    std::unique_ptr<core::serviceutils::ExportedService> exportedService;
};

void getBuilder(std::shared_ptr<core::service::ServiceBuilderBase>* out);

}  // namespace agent::persistentstorage
