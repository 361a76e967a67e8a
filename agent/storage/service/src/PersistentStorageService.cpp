/*
 * Turns encoded batches of storage requests into calls on the engine and encodes the answers.
 * doServiceWork decodes a batch and hands each item to a RequestHandlers made for that batch,
 * which calls the service's forwarding members or the engine directly and folds failures into the
 * answers. setup builds the engine, then what uses it (the listener for removed transports, the
 * in-process proxy, the exported method), and registers in the directory last. The listener and
 * the proxy hold a plain pointer to the engine, so both are cut off before it is destroyed. The
 * forwarding members use the engine unchecked and work only between a successful setup and
 * shutdown.
 */
#include "agent/persistentstorage/PersistentStorageService.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <regex>
#include <stdexcept>

#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/PersistentStorageServiceImplProxy.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorage/messages/Conversions.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::persistentstorage {

namespace wire = messages;
namespace rq = messages::request;
namespace rs = messages::response;
using boost::uuids::uuid;
using core::transport::Message;
using core::transport::MessageView;
using OptionalId = std::optional<uuid>;

namespace {

constexpr std::uint32_t kLifeCycle = 8;
constexpr std::uint32_t kCaught = 16;
constexpr std::uint32_t kFailure = 512;

const char* const kConfigurationId = "agent::persistentstorage::PersistentStorageService";
const char* const kMissingConfiguration = "PersistentStorageService missing required Configuration";

// Built at the first call; the language makes that initialization thread-safe, so requests running
// at once may race to be first.
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger log("agent::persistentstorage");
    return log;
}

// Describes the exception being handled, so it belongs inside a catch block.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), kCaught,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

fl::filesystem::basic_path toPath(const std::string& utf8) {
    return fl::filesystem::basic_path(fl::i18n::utf8_to_ustring(utf8));
}

fl::filesystem::basic_path nativePath(const std::string& utf8) {
    return fl::filesystem::basic_path(fl::filesystem::detail::make_native_form(fl::i18n::utf8_to_ustring(utf8), false));
}

// A template because the union type is generated anew for the requests that carry one. The null
// branch means that the request names no custom root.
template <typename Union>
OptionalId customRoot(const Union& id) {
    if (id.is_null()) return std::nullopt;
    return wire::fromWire(id.get_uuid());
}

StorageRoot root(rq::StorageRoot r) { return wire::fromWireRoot(r); }

// For example, in | trunc | binary from the wire leaves just in, and a mode with neither in nor
// out leaves an empty one.
std::ios_base::openmode seekMode(std::int32_t wire) {
    // Only in and out say which position moves.
    return wire::fromWireOpenMode(wire) & (std::ios_base::in | std::ios_base::out);
}

// The answer to each request type, named as the request's branch. Stream
// requests go through the service's members, the others to the engine.
class RequestHandlers {
public:
    RequestHandlers(PersistentStorageService& service, PersistentStorageServiceImpl& engine, bool batch,
                    PersistentStorageService::Client client)
        : service(service), engine(engine), batch(batch), client(client) {}

    // idx() is the branch's position in the request union, so the case numbers must follow the
    // order of the schema: a branch inserted in the middle shifts the number of each one after it.
    // A new request type needs its case here, a setter for the matching response branch and a
    // handler below.
    wire::ResponseItem answer(const wire::RequestItem& item) {
        wire::ResponseItem response;
        switch (item.idx()) {
        case 0: response.set_OpenFileStreamResponse(OpenFileStream(item.get_OpenFileStream())); break;
        case 1: response.set_CloseFileStreamResponse(CloseFileStream(item.get_CloseFileStream())); break;
        case 2: response.set_ReadResponse(Read(item.get_Read())); break;
        case 3: response.set_WriteResponse(Write(item.get_Write())); break;
        case 4: response.set_SeekResponse(Seek(item.get_Seek())); break;
        case 5: response.set_FlushResponse(Flush(item.get_Flush())); break;
        case 6: response.set_ListFolderContentsResponse(ListFolderContents(item.get_ListFolderContents())); break;
        case 7: response.set_removeFolderResponse(removeFolder(item.get_removeFolder())); break;
        case 8: response.set_removeFileResponse(removeFile(item.get_removeFile())); break;
        case 9: response.set_getLastModifiedResponse(getLastModified(item.get_getLastModified())); break;
        case 10: response.set_setLastModifiedResponse(setLastModified(item.get_setLastModified())); break;
        case 11: response.set_reserveSharedStreamResponse(reserveSharedStream(item.get_reserveSharedStream())); break;
        case 12: response.set_freeSharedStreamResponse(freeSharedStream(item.get_freeSharedStream())); break;
        case 13: response.set_openSharedStreamResponse(openSharedStream(item.get_openSharedStream())); break;
        case 14: response.set_getSharedStreamModeResponse(getSharedStreamMode(item.get_getSharedStreamMode())); break;
        case 15: response.set_addCustomRootResponse(addCustomRootFolder(item.get_addCustomRootFolder())); break;
        case 16:
            response.set_removeCustomRootResponse(removeCustomRootFolder(item.get_removeCustomRootFolder()));
            break;
        // This throw lies outside underBatchRule and entryAccess, so it ends the whole batch, not
        // just the item.
        default: channel().log(kFailure, "Unknown request type"); throw std::runtime_error("Unknown request type");
        }
        return response;
    }

private:
    // The batch rule of the requests whose failure leaves the method: in a
    // batch a failing item keeps the failure form its answer was given and
    // the batch goes on, so the answers of the items before it still reach
    // the client; alone, the failure leaves. failureForm puts back what
    // run may have left half-done.
    template <typename Run, typename FailureForm>
    void underBatchRule(Run run, FailureForm failureForm) const {
        try {
            run();
        } catch (...) {
            // The bare throw passes on the very exception that run raised, with its type
            // unchanged.
            if (!batch) throw;
            logCaught();
            // Nothing catches around this call: a failureForm that throws would end the batch
            // after all, so keep it to plain resets.
            failureForm();
        }
    }
    template <typename Run>
    void underBatchRule(Run run) const {
        underBatchRule(std::move(run), [] {});
    }

    // Valid when run returns, Invalid (logged) when it throws.
    template <typename Run>
    static rs::EntryAccessStatus entryAccess(Run run) {
        // Unlike underBatchRule, this holds back a failure of run even when the request stands
        // alone, because the answer has a status to carry it. The client learns only Invalid; the
        // cause is in the log.
        try {
            run();
            return rs::EntryAccessStatus::Valid;
        } catch (...) {
            logCaught();
            return rs::EntryAccessStatus::Invalid;
        }
    }

    rs::OpenFileStreamResponse OpenFileStream(const rq::OpenFileStream& r) {
        rs::OpenFileStreamResponse out;
        out.requestId = r.requestId;
        // Set before the call, so that a false return and, in a batch, a caught exception both
        // leave it standing. A client that already holds 32 streams gets Failure by the false
        // return, with nothing thrown or logged here.
        out.status = rs::OpenFileStreamResponseStatus::Failure;
        underBatchRule([&] {
            uuid id{};
            if (service.openStream(r.folder, r.path, wire::fromWireOpenMode(r.openMode), root(r.root), id,
                                   customRoot(r.customRootId), client)) {
                out.status = rs::OpenFileStreamResponseStatus::Success;
                out.streamId = wire::toWire(id);
            }
        });
        return out;
    }

    // An id that is not open makes closeStream return false, so closing the same stream twice
    // answers Success and then Failure.
    rs::CloseFileStreamResponse CloseFileStream(const rq::CloseFileStream& r) {
        rs::CloseFileStreamResponse out;
        out.requestId = r.requestId;
        out.status = rs::CloseFileStreamResponseStatus::Failure;
        underBatchRule([&] {
            if (service.closeStream(wire::fromWire(r.streamId)))
                out.status = rs::CloseFileStreamResponseStatus::Success;
        });
        return out;
    }

    rs::ReadResponse Read(const rq::Read& r) {
        rs::ReadResponse out;
        out.requestId = r.requestId;
        // An id that is not open also reads as end of file, so a client that loops until eof stops
        // in either case.
        out.eof = true;
        // A request for -1 bytes becomes 18446744073709551615 in the cast, which is above
        // INT64_MAX, and the engine reads nothing. A request for 100 MiB yields at most 16 MiB, so
        // a larger file takes several reads.
        underBatchRule(
            [&] {
                // A negative count from the wire reads nothing (the engine refuses it).
                out.eof =
                    service.read(wire::fromWire(r.streamId), static_cast<std::uint64_t>(r.bytesRequested), out.data);
            },
            [&] {
                // The engine fills out.data directly, so a read that throws midway may have left
                // bytes there; they must not go out as if they were valid.
                out.data.clear();
                out.eof = true;
            });
        return out;
    }

    rs::WriteResponse Write(const rq::Write& r) {
        rs::WriteResponse out;
        out.requestId = r.requestId;
        // Stands unless write returns true. The answer is given no count, so a client cannot learn
        // from it how much of a failed write reached the file.
        out.status = rs::WriteResponseStatus::Failure;
        underBatchRule([&] {
            if (service.write(wire::fromWire(r.streamId), r.bytesToWrite))
                out.status = rs::WriteResponseStatus::Success;
        });
        return out;
    }

    rs::SeekResponse Seek(const rq::Seek& r) {
        rs::SeekResponse out;
        out.requestId = r.requestId;
        // The failure form equals what the engine returns for an id that is not open, so a client
        // in a batch needs to test for one value only.
        out.position = -1;
        underBatchRule([&] {
            // std::streampos is a class; the cast goes through its conversion to std::streamoff,
            // and a failed position arrives on the wire as -1.
            out.position =
                static_cast<std::int64_t>(service.seek(wire::fromWire(r.streamId), std::streamoff(r.offset),
                                                       wire::fromWireSeekDirection(r.direction), seekMode(r.openMode)));
        });
        return out;
    }

    rs::FlushResponse Flush(const rq::Flush& r) {
        rs::FlushResponse out;
        out.requestId = r.requestId;
        // The answer has no status. In a batch a failed flush shows only in the log, and an id
        // that is not open looks like success; only a request sent alone passes the failure to its
        // sender.
        underBatchRule([&] { service.flush(wire::fromWire(r.streamId)); });
        return out;
    }

    rs::ListFolderContentsResponse ListFolderContents(const rq::ListFolderContents& r) {
        rs::ListFolderContentsResponse out;
        out.requestId = r.requestId;
        out.status = entryAccess([&] {
            // Compiled inside entryAccess, so a malformed pattern, which throws std::regex_error,
            // is answered Invalid just as a missing folder is.
            std::regex filter(r.filter, std::regex::ECMAScript);
            for (auto& [name, isFolder] :
                 engine.listFolderContents(r.folder, r.path, root(r.root), filter, customRoot(r.customRootId)))
                out.entries.push_back(rs::FolderEntry{name, isFolder});
        });
        // A failure while the entries are being copied can leave some of them behind; an Invalid
        // answer must not carry part of a list.
        if (out.status == rs::EntryAccessStatus::Invalid) out.entries.clear();
        return out;
    }

    rs::removeFolderResponse removeFolder(const rq::removeFolder& r) {
        rs::removeFolderResponse out;
        out.requestId = r.requestId;
        // The engine throws for a storage root itself as well as for a missing folder; both become
        // Invalid, and only the log tells them apart.
        out.status =
            entryAccess([&] { engine.removeFolder(r.folder, r.path, root(r.root), customRoot(r.customRootId)); });
        return out;
    }

    rs::removeFileResponse removeFile(const rq::removeFile& r) {
        rs::removeFileResponse out;
        out.requestId = r.requestId;
        out.status =
            entryAccess([&] { engine.removeFile(r.folder, r.path, root(r.root), customRoot(r.customRootId)); });
        return out;
    }

    rs::getLastModifiedResponse getLastModified(const rq::getLastModified& r) {
        rs::getLastModifiedResponse out;
        out.requestId = r.requestId;
        // The time travels as text in ISO basic form, in which 14:07:09 is written "T140709" after
        // the date. setLastModified parses the same form, so the two must change together.
        out.status = entryAccess([&] {
            out.time = boost::posix_time::to_iso_string(
                engine.getLastModified(r.folder, r.path, root(r.root), customRoot(r.customRootId)));
        });
        if (out.status == rs::EntryAccessStatus::Invalid) out.time.clear();
        return out;
    }

    rs::setLastModifiedResponse setLastModified(const rq::setLastModified& r) {
        rs::setLastModifiedResponse out;
        out.requestId = r.requestId;
        out.status = entryAccess([&] {
            // A text on which the parser throws never reaches the engine, so the file keeps its
            // time and the answer is Invalid.
            auto time = boost::date_time::parse_iso_time<boost::posix_time::ptime>(r.time, 'T');
            engine.setLastModified(r.folder, r.path, root(r.root), time, customRoot(r.customRootId));
        });
        return out;
    }

    rs::reserveSharedStreamResponse reserveSharedStream(const rq::reserveSharedStream& r) {
        rs::reserveSharedStreamResponse out;
        out.requestId = r.requestId;
        // Caught even when the request stands alone: the nil id is the answer's failure form, so
        // clients must compare the id before using it. Passing client ties the reservation to the
        // sender, whose removed transport then frees it.
        try {
            out.streamId = wire::toWire(
                service.reserveSharedStream(r.folder, r.path, root(r.root), customRoot(r.customRootId), client));
        } catch (...) {
            logCaught();
            out.streamId = {};
        }
        return out;
    }

    rs::freeSharedStreamResponse freeSharedStream(const rq::freeSharedStream& r) {
        rs::freeSharedStreamResponse out;
        out.requestId = r.requestId;
        // The answer holds just the request id, so a failure shows in the log alone. Unlike Flush,
        // it does not leave the method for a batch of one either.
        try {
            service.freeSharedStream(wire::fromWire(r.streamId));
        } catch (...) {
            channel().log(kFailure, "Issue occured while freeing shared stream");
        }
        return out;
    }

    rs::openSharedStreamResponse openSharedStream(const rq::openSharedStream& r) {
        rs::openSharedStreamResponse out;
        out.requestId = r.requestId;
        out.status = rs::OpenSharedStreamResponseStatus::Failure;
        // Caught for a batch of one too. The new stream is bound to the client that opens it, not
        // to the one that made the reservation, and counts towards the opener's 32.
        try {
            uuid id{};
            if (service.openSharedStream(wire::fromWire(r.streamId), wire::fromWireOpenMode(r.openMode), id, client)) {
                out.status = rs::OpenSharedStreamResponseStatus::Success;
                out.streamId = wire::toWire(id);
            }
        } catch (...) {
            logCaught();
            // Success is set before the id is converted, so the handler puts both fields back
            // rather than trust what the try block left.
            out.status = rs::OpenSharedStreamResponseStatus::Failure;
            out.streamId = {};
        }
        return out;
    }

    rs::getSharedStreamModeResponse getSharedStreamMode(const rq::getSharedStreamMode& r) {
        rs::getSharedStreamModeResponse out;
        out.requestId = r.requestId;
        try {
            // The engine's pair has write first. Both halves are bool, so swapping the two names
            // would compile and silently exchange the answers. An id that is not reserved gives
            // (false, false).
            auto [canWrite, canRead] = service.getSharedStreamMode(wire::fromWire(r.streamId));
            out.canWrite = canWrite;
            out.canRead = canRead;
        } catch (...) {
            channel().log(kFailure, "Issue occured while checking shared stream mode");
            out.canWrite = out.canRead = false;
        }
        return out;
    }

    rs::addCustomRootResponse addCustomRootFolder(const rq::addCustomRootFolder& r) {
        rs::addCustomRootResponse out;
        out.requestId = r.requestId;
        underBatchRule([&] {
            // An empty text skips the native form and reaches the engine as an empty path, which
            // is no absolute folder and so gets the nil id.
            auto path = toPath(r.folderPath);
            if (!path.empty()) path = nativePath(r.folderPath);
            out.customRootId = wire::toWire(engine.addCustomRootFolder(path));
        });
        return out;
    }

    rs::removeCustomRootResponse removeCustomRootFolder(const rq::removeCustomRootFolder& r) {
        rs::removeCustomRootResponse out;
        out.requestId = r.requestId;
        // An id that is not registered is no error to the engine, so removing the same root twice
        // gets the same answer both times.
        underBatchRule([&] { engine.removeCustomRootFolder(wire::fromWire(r.customRootId)); });
        return out;
    }

    // Plain references: service and engine must outlive the handlers, which doServiceWork ensures
    // by keeping them on its stack for one batch.
    PersistentStorageService& service;
    PersistentStorageServiceImpl& engine;
    // True for two items or more. It matters to underBatchRule alone; the handlers with their own
    // catch answer the same way in both cases.
    const bool batch;
    const PersistentStorageService::Client client;  // the sender's endpoint
};

// The endpoint of the transport that sent the request being served.
PersistentStorageService::Client requestClient() {
    auto source = core::transport::currentRequestSource();
    // Without a source, what the request opens or reserves is bound to no client: it is not
    // counted, and no removed transport cleans it up.
    if (!source) return std::nullopt;
    return source->getEndpointID();
}

}  // namespace

PersistentStorageService::PersistentStorageService() = default;

// Covers a service destroyed without shutdown; after a shutdown the pointers are already empty.
// The listener goes first because it calls into the engine.
PersistentStorageService::~PersistentStorageService() {
    stopHearingOfRemovedTransports();
    exportedService.reset();
    directoryClient.reset();
    // A client may still hold the proxy: it must be shut off before the engine goes.
    directCallAccessor.withdraw();
    impl.reset();
}

std::string PersistentStorageService::serviceName() const { return "persistentstorage"; }

core::serviceutils::ServiceReference PersistentStorageService::getServiceReference() const {
    core::serviceutils::ServiceReference reference = ServiceBase::getServiceReference();
    reference.setDirectCallAccessor(directCallAccessor.address());
    reference.setAccessorTypeTag(Accessor::typeTag());
    return reference;
}

void PersistentStorageService::setup(const core::service::StartupConfiguration& configuration) {
    auto& context = configuration.getContext();
    context.setConcurrencyLimit(5);
    directoryClient = std::make_unique<directory::DirectoryServiceClient>(context, std::nullopt);

    // Both texts stay empty when there is no configuration service, and one stays empty when its
    // property is missing or not a string, since the exception skips its assignment. The check
    // after the catch turns each case into one error, while the log keeps the cause. With only
    // "userRootFolder" missing, factoryText is filled but setup still fails.
    std::string factoryText, userText;
    try {
        using cppmicroservices::service::cm::ConfigurationAdmin;
        auto admin = foundation::cppmicroservices::getService<ConfigurationAdmin>();
        if (admin) {
            auto properties = admin->GetConfiguration(kConfigurationId)->GetProperties();
            factoryText = cppmicroservices::any_cast<std::string>(properties.AtCompoundKey("factoryRootFolder"));
            userText = cppmicroservices::any_cast<std::string>(properties.AtCompoundKey("userRootFolder"));
        }
    } catch (...) {
        logCaught();
    }
    if (factoryText.empty() || userText.empty()) throw std::runtime_error(kMissingConfiguration);

    auto factoryRoot = nativePath(factoryText);
    auto userRoot = nativePath(userText);
    channel().log(kLifeCycle, "Factory root: " + factoryText);
    channel().log(kLifeCycle, "User root: " + userText);

    // The constructor may create folders and throws for an unusable root; at this point nothing
    // has been published that would have to be withdrawn. The id generator captures this, so the
    // engine must not outlive the service.
    impl = std::make_unique<PersistentStorageServiceImpl>(factoryRoot, userRoot, [this] { return generateUUID(); });
    // A client that dies leaves its streams open unless someone tells.
    transportEvents = context.getTransportEvents();
    // The listener captures the engine's plain pointer, so it must be unsubscribed before impl is
    // reset. It may run while requests are being served: closeClient takes care of streams in use
    // and never waits for them.
    if (transportEvents)
        transportListener = transportEvents->subscribe(
            [engine = impl.get()](std::uint32_t endpoint) { engine->closeClient(endpoint); });
    // Calls through the proxy become tasks on the service's thread pool and skip doServiceWork, so
    // they carry no client and the stream limit does not apply to them.
    directCallAccessor.publish(std::make_shared<PersistentStorageServiceImplProxy>(
        [this](std::function<void()> task) { postServiceWorkToThreadPool(std::move(task)); }, impl.get()));

    core::serviceutils::ServiceFunctionTable table;
    table.addMethod("doServiceWorkWrapper", [this](MessageView request) { return doServiceWork(request); });
    // Exported before it is registered, so that a client which finds the service in the directory
    // can call it at once.
    exportedService = std::make_unique<core::serviceutils::ExportedService>(context.getTransport(),
                                                                            configuration.getInstance(), table);

    // Must come after the proxy is published, because the reference handed out here carries the
    // accessor's address.
    if (directoryClient->publish(getServiceReference(), *exportedService, {}, core::serviceutils::APIVersion(0, 1))) {
        channel().log(kLifeCycle, "Registered with directory service");
        return;
    }
    channel().log(kFailure, "Registration failed");
    // A refused registration is undone in this order because the listener and the proxy both point
    // at the engine. The exported service and the directory client are left to shutdown or the
    // destructor.
    stopHearingOfRemovedTransports();
    directCallAccessor.withdraw();
    impl.reset();
    throw std::runtime_error("Failed to register with directory service");
}

void PersistentStorageService::shutdown() {
    // After a failed set-up only what was built is taken down.
    if (impl) closeAllStreams();
    // A set exportedService proves that directoryClient exists too, since setup builds the client
    // first.
    if (exportedService) {
        channel().log(kLifeCycle, "De-Registering from directory");
        // A directory that cannot be reached must not keep the rest from being taken down.
        try {
            directoryClient->deregisterFromDirectoryService(getInstance());
        } catch (...) {
            logCaught();
        }
    }
    // doServiceWork uses impl without a check, so the export ends before the engine goes. The
    // directory client was needed for deregistering and can go last.
    exportedService.reset();
    stopHearingOfRemovedTransports();
    directCallAccessor.withdraw();
    impl.reset();
    directoryClient.reset();
}

// May be called repeatedly: the null pointer marks that no subscription is left, so a failed
// setup, shutdown and the destructor can each call it.
void PersistentStorageService::stopHearingOfRemovedTransports() {
    if (transportEvents) transportEvents->unsubscribe(transportListener);
    transportEvents = nullptr;
}

// The whole batch is decoded before the first item runs, so a malformed request has no effect on
// the storage. Answers stand in the order of the requests, and an empty batch gives an empty list.
Message PersistentStorageService::doServiceWork(MessageView request) {
    std::vector<wire::RequestItem> items;
    wire::decodeAvroMessage(items, request.begin(), request.end());
    // With three items whose second is a failing read, batch is true: the second answer has no
    // bytes and eof, and the third item still runs. The same read sent alone throws out of this
    // method.
    RequestHandlers handlers(*this, *impl, items.size() > 1, requestClient());
    std::vector<wire::ResponseItem> responses;
    responses.reserve(items.size());
    // Strictly in order, so a client may write to a stream and then seek and read it within one
    // batch.
    for (const auto& item : items) responses.push_back(handlers.answer(item));
    Message reply;
    wire::encodeAvroMessage(responses, reply);
    return reply;
}

// Hands client on, since the engine needs it for the stream limit and for the clean-up when the
// transport is removed.
bool PersistentStorageService::openStream(const std::string& folder, const std::string& path,
                                          std::ios_base::openmode mode, StorageRoot root, uuid& streamId,
                                          const OptionalId& customRootId, const Client& client) {
    return impl->openStream(folder, path, mode, root, streamId, customRootId, client);
}
bool PersistentStorageService::closeStream(const uuid& id) { return impl->closeStream(id); }
bool PersistentStorageService::read(const uuid& id, std::uint64_t count, std::vector<std::uint8_t>& data) {
    return impl->read(id, count, data);
}
bool PersistentStorageService::write(const uuid& id, const std::vector<std::uint8_t>& bytes) {
    return impl->write(id, bytes);
}
std::streampos PersistentStorageService::seek(const uuid& id, std::streamoff position, std::ios_base::seekdir direction,
                                              std::ios_base::openmode mode) {
    return impl->seek(id, position, direction, mode);
}
void PersistentStorageService::flush(const uuid& id) { impl->flush(id); }
void PersistentStorageService::closeAllStreams() { impl->closeAllStreams(); }
uuid PersistentStorageService::reserveSharedStream(const std::string& folder, const std::string& path, StorageRoot root,
                                                   const OptionalId& customRootId, const Client& client) {
    return impl->reserveSharedStream(folder, path, root, customRootId, client);
}
void PersistentStorageService::freeSharedStream(const uuid& id) { impl->freeSharedStream(id); }
bool PersistentStorageService::openSharedStream(const uuid& id, std::ios_base::openmode mode, uuid& streamId,
                                                const Client& client) {
    return impl->openSharedStream(id, mode, streamId, client);
}
std::pair<bool, bool> PersistentStorageService::getSharedStreamMode(const uuid& id) {
    return impl->getSharedStreamMode(id);
}

void getBuilder(std::shared_ptr<core::service::ServiceBuilderBase>* out) {
    *out = std::make_shared<core::service::ServiceBuilder<PersistentStorageService>>();
}

}  // namespace agent::persistentstorage

// C linkage gives the symbol an unmangled name that can be looked up in the loaded library, and
// default visibility keeps it exported even in a build that hides symbols. out is dereferenced
// unchecked, and whatever it held is replaced.
extern "C" __attribute__((visibility("default"))) void getBuilder(
    std::shared_ptr<agent::core::service::ServiceBuilderBase>* out) {
    agent::persistentstorage::getBuilder(out);
}
