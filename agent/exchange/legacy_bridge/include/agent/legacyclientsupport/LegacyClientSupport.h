#pragma once
// Answers older clients on the exchange's own socket. A legacy frame is the
// u32 0x10000000 in host byte order, then an Avro header record (service
// name, a 16-byte uuid, a flag), then the named service's payload. Frames
// of a service with an active handler are queued and answered by one
// worker thread: 0x20000000 and the handler's reply, or 0x00100000 and the
// Avro string "Unsupported Message" when the handler failed.
//
//   LegacyClientSupport support(context, connection);         // "directory" served at once
//   support.addHandler("storage", [](DirectoryServiceClient& d) { return std::make_unique<StorageSupport>(d); });
//   if (!support.handleMessage(envelope, std::move(message))) answerOtherwise();
//   support.stop();                                          // also done by the destructor
//
// A handler added by addHandler exists while its service runs: it is made
// at the service's first start notification from the directory and dropped
// when as many stops as starts have arrived. Nobody is authenticated: any
// peer that can reach the socket is answered.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/core/serviceutils/Context.h"
#include "agent/legacyclientsupport/ILegacyClientSupport.h"
#include "agent/nanomsg/NanoMessageConnection.h"

namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::legacyclientsupport {

class LegacyClientSupport {
public:
    using HandlerFactory = std::function<std::unique_ptr<ILegacyClientSupport>(directory::DirectoryServiceClient&)>;

    // Requests waiting for the worker beyond this are refused.
    static constexpr std::size_t maxQueuedRequests = 1024;

    // directoryTimeout bounds every call to the directory, so an unreachable
    // directory costs a client the failure reply, not the worker.
    LegacyClientSupport(const core::serviceutils::Context& context, nanomsg::NanoMessageConnection& connection,
                        std::chrono::milliseconds directoryTimeout = std::chrono::milliseconds(2500));
    ~LegacyClientSupport();
    LegacyClientSupport(const LegacyClientSupport&) = delete;
    LegacyClientSupport& operator=(const LegacyClientSupport&) = delete;

    // Registers factory for a service name and listens for the service's
    // start and stop; a second factory for the same name is dropped. Throws
    // what the directory client throws (the name is then free again).
    void addHandler(std::string serviceName, HandlerFactory factory);
    bool supportsService(const std::string& serviceName) const;
    // true: a frame of a served service, queued. false: no frame, a header
    // that does not decode, a service without handler, a full queue or a
    // stopped support; the caller answers it otherwise.
    bool handleMessage(nanomsg::NanoMsgHeader envelope, core::transport::Message message);
    // Drops every handler, ends the worker (queued frames stay unanswered)
    // and the notifications. Runs once; later calls return at once.
    void stop();

private:
    struct QueueItem {
        nanomsg::NanoMsgHeader envelope;
        core::transport::Message payload;
        bool flag = false;
        ILegacyClientSupport::Uuid uuid{};
        std::shared_ptr<ILegacyClientSupport> handler;
    };
    struct ActiveHandler {
        std::shared_ptr<ILegacyClientSupport> handler;
        int starts = 0;
    };

    void threadProc();
    void answer(QueueItem& item);
    void serviceStarted(const std::string& name);
    void serviceStopped(const std::string& name);
    void stopOnce();

    nanomsg::NanoMessageConnection& connection_;
    std::unique_ptr<directory::DirectoryServiceClient> directory_;
    std::map<std::string, ActiveHandler> active_;
    std::map<std::string, HandlerFactory> factories_;
    std::vector<boost::uuids::uuid> registrations_;
    std::mutex registrationsMutex_;
    std::mutex factoriesMutex_;
    mutable std::mutex activeMutex_;
    std::mutex workMutex_;
    std::deque<QueueItem> work_;
    std::condition_variable workCondition_;
    std::thread worker_;
    std::atomic<bool> stopped_{false};
    bool stopFlag_ = false;
};

}  // namespace agent::legacyclientsupport
