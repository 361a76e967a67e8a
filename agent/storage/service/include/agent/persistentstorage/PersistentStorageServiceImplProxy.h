#pragma once
// The storage engine for clients in the same process: every call runs as one
// task on the service's executor and answers with a future; no message is
// encoded.
//
//   auto proxy = std::make_shared<PersistentStorageServiceImplProxy>(executor, &engine);
//   auto [opened, id] = proxy->openStream("docs", "a.txt", std::ios::out, StorageRoot::User, {}).get();
//
// Errors, std::runtime_error unless the engine raised its own (which the
// future carries unchanged):
// - "PersistentStorageServiceImpl instance is invalid": thrown at once by a
//   call after invalidate(), or in the future of a call accepted before it;
// - "PersistentStorageServiceImpl instance has been shut down": in the
//   future of a call that ran after invalidateImpl().
// listFolderContents compiles its filter at the call: an invalid one throws
// std::regex_error there and nothing is posted. An executor that refuses a
// task (throws) passes its exception to the caller; the call is not counted.
// The executor must run every task it accepts, since wait() counts on each
// task's last step. Each posted task holds the proxy. Shut-down order:
// invalidate(), invalidateImpl() (returns once a call inside the engine has
// answered), wait(). Created only with std::make_shared.

#include <memory>

#include "agent/persistentstorage/PersistentStorageServiceImpl.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "vy/internal/ImplGuard.h"

namespace agent::persistentstorage {

class PersistentStorageServiceImplProxy : public persistentstorageinterfaces::IPersistentStorageServiceProxy,
                                          private serviceinterface::DirectCallProxyBase,
                                          public std::enable_shared_from_this<PersistentStorageServiceImplProxy> {
public:
    using Executor = serviceinterface::DirectCallProxyBase::Executor;

    PersistentStorageServiceImplProxy(const Executor& executor, PersistentStorageServiceImpl* impl);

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
    void wait() override;
    void invalidateImpl() override;

private:
    // Posts op(engine) with this proxy held by the posted task.
    template <typename R, typename Op>
    std::future<R> post(Op op);

    vy::internal::ImplGuard<PersistentStorageServiceImpl> guard;
};

}  // namespace agent::persistentstorage
