/*
 * Checks legacy frames on the caller's thread and answers them on a single worker. handleMessage
 * validates marker, header and service and queues the payload; threadProc takes items in order of
 * arrival, and answer runs the handler and sends the reply. Directory notifications add and remove
 * entries of active_ through serviceStarted and serviceStopped. A queued item shares ownership of
 * its handler, so removing the service does not destroy it under the worker. Where workMutex_ and
 * activeMutex_ are both held, workMutex_ is taken first; keep that order.
 */
#include "agent/legacyclientsupport/LegacyClientSupport.h"

#include <future>

#include "LegacyFrame.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/legacyclientsupport/DirectorySupport.h"
#include "avro/Encoder.h"
#include "avro/Stream.h"

namespace agent::legacyclientsupport {

namespace {

// The text has 19 characters, so the Avro string is the length byte 26 hex and 19 bytes, after the
// marker.
core::transport::Message failureReply() {
    core::transport::Message reply;
    appendMarker(reply, failedMarker);
    auto out = avro::memoryOutputStream(64);
    auto encoder = avro::binaryEncoder();
    encoder->init(*out);
    encoder->encodeString("Unsupported Message");
    encoder->flush();
    auto bytes = avro::snapshot(*out);
    reply.append(bytes.data(), bytes.size());
    return reply;
}

}  // namespace

LegacyClientSupport::LegacyClientSupport(const core::serviceutils::Context& context,
                                         nanomsg::NanoMessageConnection& connection,
                                         std::chrono::milliseconds directoryTimeout)
    : connection_(connection),
      directory_(std::make_unique<directory::DirectoryServiceClient>(context, directoryTimeout)) {
    // The count of 1 stands for a start that was never notified. If a factory is added under this
    // name too, a start only raises the count to 2 and the built-in handler stays.
    active_.emplace("directory", ActiveHandler{std::make_shared<DirectorySupport>(directory_.get()), 1});
    std::promise<void> running;
    auto started = running.get_future();
    // Started in the body and not in the initialiser list, because stopFlag_, which the worker
    // reads, is declared after worker_.
    worker_ = std::thread([this, &running] {
        running.set_value();
        threadProc();
    });
    started.wait();
}

LegacyClientSupport::~LegacyClientSupport() {
    try {
        stop();
    } catch (...) {
        // a directory that cannot be told any more; the support goes anyway
    }
    // Destroying a std::thread that is still joinable ends the program; after a normal stop()
    // there is nothing left to join.
    if (worker_.joinable()) worker_.join();
}

void LegacyClientSupport::addHandler(std::string serviceName, HandlerFactory factory) {
    {
        std::lock_guard<std::mutex> lock(factoriesMutex_);
        // The factory is stored before registering, so that a start arriving during the
        // registration finds it. The lock is released first because serviceStarted takes it as
        // well.
        if (!factories_.emplace(serviceName, std::move(factory)).second) return;
    }
    boost::uuids::uuid id;
    try {
        id = directory_->registerForCallbacks(
            directory::makeCallbackFunction(
                [this](const directoryinterfaces::ServiceStartedNotification& n) { serviceStarted(n.serviceName); },
                [this](const directoryinterfaces::ServiceStoppedNotification& n) { serviceStopped(n.serviceName); }),
            serviceName);
    } catch (...) {
        // Without notifications the factory would never run: free the name
        // for a later attempt.
        std::lock_guard<std::mutex> lock(factoriesMutex_);
        factories_.erase(serviceName);
        throw;
    }
    std::lock_guard<std::mutex> lock(registrationsMutex_);
    registrations_.push_back(id);
}

bool LegacyClientSupport::supportsService(const std::string& serviceName) const {
    std::lock_guard<std::mutex> lock(activeMutex_);
    return active_.count(serviceName) != 0;
}

bool LegacyClientSupport::handleMessage(nanomsg::NanoMsgHeader envelope, core::transport::Message message) {
    std::uint32_t marker = 0;
    if (!readMarker(message.data(), message.size(), marker) || marker != frameMarker) return false;
    LegacyFrameHeader header;
    std::size_t headerSize = 0;
    try {
        // The header begins after the 4-byte marker; readMarker has succeeded by now, so the
        // subtraction cannot wrap.
        headerSize = decodeFrameHeader(message.data() + 4, message.size() - 4, header);
    } catch (const std::exception&) {
        return false;
    }
    // A cheap early exit before the payload is copied. The service may stop right after it, so the
    // handler is looked up again below.
    if (!supportsService(header.service)) return false;
    // A header of 27 bytes puts the payload at offset 31; an empty payload is passed on as it is.
    const std::size_t offset = 4 + headerSize;
    core::transport::Message payload(message.data() + offset, message.size() - offset);

    std::unique_lock<std::mutex> work(workMutex_);
    // Counts only waiting items, not the one the worker is answering: with 1023 waiting the frame
    // is taken, with 1024 it is refused.
    if (stopFlag_ || work_.size() >= maxQueuedRequests) return false;
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        auto it = active_.find(header.service);
        if (it == active_.end()) return false;
        work_.push_back(
            QueueItem{std::move(envelope), std::move(payload), header.flag, header.uuid, it->second.handler});
    }
    work.unlock();
    workCondition_.notify_one();
    return true;
}

void LegacyClientSupport::threadProc() {
    for (;;) {
        try {
            std::unique_lock<std::mutex> lock(workMutex_);
            workCondition_.wait(lock, [this] { return stopFlag_ || !work_.empty(); });
            // Tested before the queue, so a stop wins over waiting items.
            if (stopFlag_) return;
            QueueItem item = std::move(work_.front());
            work_.pop_front();
            // Released before the handler runs; otherwise handleMessage would block for as long as
            // a slow request takes.
            lock.unlock();
            answer(item);
        } catch (...) {
            // A reply that could not be sent or a lock that failed: that
            // client is not answered, the others still are.
        }
    }
}

void LegacyClientSupport::answer(QueueItem& item) {
    core::transport::Message reply;
    try {
        core::transport::Message result = item.handler->handleRequest(std::move(item.payload), item.flag, item.uuid);
        // Written only after the handler has returned, so a reply never mixes the success marker
        // with a failure.
        appendMarker(reply, handledMarker);
        reply.append(result.data(), result.size());
    } catch (...) {
        reply = failureReply();
    }
    // Drops the worker's share before sending; if the service has stopped meanwhile, the handler
    // is destroyed here and not after the send.
    item.handler.reset();
    connection_.send(item.envelope, reply);
}

void LegacyClientSupport::serviceStarted(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        auto it = active_.find(name);
        if (it != active_.end()) {
            ++it->second.starts;
            return;
        }
    }
    HandlerFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoriesMutex_);
        auto it = factories_.find(name);
        if (it == factories_.end()) return;
        // Copied so that factoriesMutex_ is free while the factory runs.
        factory = it->second;
    }
    std::lock_guard<std::mutex> lock(activeMutex_);
    // The factory runs with activeMutex_ held and so must not call supportsService or
    // handleMessage. A null result leaves no entry, and the next start tries again.
    if (std::unique_ptr<ILegacyClientSupport> handler = factory(*directory_))
        active_.emplace(name, ActiveHandler{std::shared_ptr<ILegacyClientSupport>(std::move(handler)), 1});
}

void LegacyClientSupport::serviceStopped(const std::string& name) {
    std::lock_guard<std::mutex> lock(activeMutex_);
    auto it = active_.find(name);
    // After two starts the first stop leaves the count at 1 and the second removes the entry. A
    // stop for an unknown name is ignored.
    if (it != active_.end() && --it->second.starts == 0) active_.erase(it);
}

void LegacyClientSupport::stop() {
    if (!stopped_.exchange(true)) stopOnce();
}

void LegacyClientSupport::stopOnce() {
    {
        std::lock_guard<std::mutex> lock(activeMutex_);
        // Cleared first, so that new frames are refused while the worker winds down.
        active_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Set under the mutex of the wait; otherwise the worker could test the flag, miss the
        // notification and sleep on.
        stopFlag_ = true;
    }
    workCondition_.notify_one();
    // Waits for the request in progress, so stop() can take as long as that handler does.
    if (worker_.joinable()) worker_.join();
    std::vector<boost::uuids::uuid> registrations;
    {
        std::lock_guard<std::mutex> lock(registrationsMutex_);
        // Copied so that no lock is held during the calls to the directory.
        registrations = registrations_;
    }
    std::exception_ptr first;
    for (const auto& id : registrations) {
        try {
            directory_->deregisterFromCallbacks(id);
        } catch (...) {
            // One failed call does not keep the other registrations from being removed; the first
            // error is thrown at the end.
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace agent::legacyclientsupport
