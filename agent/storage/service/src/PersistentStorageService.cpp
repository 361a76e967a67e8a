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

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger log("agent::persistentstorage");
    return log;
}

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

template <typename Union>
OptionalId customRoot(const Union& id) {
    if (id.is_null()) return std::nullopt;
    return wire::fromWire(id.get_uuid());
}

StorageRoot root(rq::StorageRoot r) { return wire::fromWireRoot(r); }

std::ios_base::openmode seekMode(std::int32_t wire) {
    // Only in and out say which position moves.
    return wire::fromWireOpenMode(wire) & (std::ios_base::in | std::ios_base::out);
}

}  // namespace

PersistentStorageService::PersistentStorageService() = default;

PersistentStorageService::~PersistentStorageService() {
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

    impl = std::make_unique<PersistentStorageServiceImpl>(factoryRoot, userRoot, [this] { return generateUUID(); });
    directCallAccessor.publish(std::make_shared<PersistentStorageServiceImplProxy>(
        [this](std::function<void()> task) { postServiceWorkToThreadPool(std::move(task)); }, impl.get()));

    core::serviceutils::ServiceFunctionTable table;
    table.addMethod("doServiceWorkWrapper", [this](MessageView request) { return doServiceWork(request); });
    exportedService = std::make_unique<core::serviceutils::ExportedService>(context.getTransport(),
                                                                            configuration.getInstance(), table);

    if (directoryClient->publish(getServiceReference(), *exportedService, {}, core::serviceutils::APIVersion(0, 1))) {
        channel().log(kLifeCycle, "Registered with directory service");
        return;
    }
    channel().log(kFailure, "Registration failed");
    directCallAccessor.withdraw();
    impl.reset();
    throw std::runtime_error("Failed to register with directory service");
}

void PersistentStorageService::shutdown() {
    // After a failed set-up only what was built is taken down.
    if (impl) closeAllStreams();
    if (exportedService) {
        channel().log(kLifeCycle, "De-Registering from directory");
        try {
            directoryClient->deregisterFromDirectoryService(getInstance());
        } catch (...) {
            logCaught();
        }
    }
    exportedService.reset();
    directCallAccessor.withdraw();
    impl.reset();
    directoryClient.reset();
}

Message PersistentStorageService::doServiceWork(MessageView request) {
    std::vector<wire::RequestItem> items;
    wire::decodeAvroMessage(items, request.begin(), request.end());

    // In a batch, a failing item gets its failure form so the answers of the
    // items before it still reach the client; alone, the failure leaves.
    const bool batch = items.size() > 1;
    std::vector<wire::ResponseItem> responses;
    responses.reserve(items.size());
    for (const auto& item : items) {
        wire::ResponseItem response;
        switch (item.idx()) {
        case 0: {
            const auto& r = item.get_OpenFileStream();
            rs::OpenFileStreamResponse out;
            out.requestId = r.requestId;
            out.status = rs::OpenFileStreamResponseStatus::Failure;
            try {
                uuid id{};
                if (openStream(r.folder, r.path, wire::fromWireOpenMode(r.openMode), root(r.root), id,
                               customRoot(r.customRootId))) {
                    out.status = rs::OpenFileStreamResponseStatus::Success;
                    out.streamId = wire::toWire(id);
                }
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_OpenFileStreamResponse(out);
            break;
        }
        case 1: {
            const auto& r = item.get_CloseFileStream();
            rs::CloseFileStreamResponse out;
            out.requestId = r.requestId;
            out.status = rs::CloseFileStreamResponseStatus::Failure;
            try {
                if (closeStream(wire::fromWire(r.streamId))) out.status = rs::CloseFileStreamResponseStatus::Success;
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_CloseFileStreamResponse(out);
            break;
        }
        case 2: {
            const auto& r = item.get_Read();
            rs::ReadResponse out;
            out.requestId = r.requestId;
            out.eof = true;
            try {
                // A negative count from the wire reads nothing (the engine refuses it).
                out.eof = read(wire::fromWire(r.streamId), static_cast<std::uint64_t>(r.bytesRequested), out.data);
            } catch (...) {
                if (!batch) throw;
                logCaught();
                out.data.clear();
                out.eof = true;
            }
            response.set_ReadResponse(out);
            break;
        }
        case 3: {
            const auto& r = item.get_Write();
            rs::WriteResponse out;
            out.requestId = r.requestId;
            out.status = rs::WriteResponseStatus::Failure;
            try {
                if (write(wire::fromWire(r.streamId), r.bytesToWrite)) out.status = rs::WriteResponseStatus::Success;
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_WriteResponse(out);
            break;
        }
        case 4: {
            const auto& r = item.get_Seek();
            rs::SeekResponse out;
            out.requestId = r.requestId;
            out.position = -1;
            try {
                out.position =
                    static_cast<std::int64_t>(seek(wire::fromWire(r.streamId), std::streamoff(r.offset),
                                                   wire::fromWireSeekDirection(r.direction), seekMode(r.openMode)));
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_SeekResponse(out);
            break;
        }
        case 5: {
            const auto& r = item.get_Flush();
            rs::FlushResponse out;
            out.requestId = r.requestId;
            try {
                flush(wire::fromWire(r.streamId));
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_FlushResponse(out);
            break;
        }
        case 6: {
            const auto& r = item.get_ListFolderContents();
            rs::ListFolderContentsResponse out;
            out.requestId = r.requestId;
            try {
                std::regex filter(r.filter, std::regex::ECMAScript);
                for (auto& [name, isFolder] :
                     impl->listFolderContents(r.folder, r.path, root(r.root), filter, customRoot(r.customRootId)))
                    out.entries.push_back(rs::FolderEntry{name, isFolder});
                out.status = rs::EntryAccessStatus::Valid;
            } catch (...) {
                logCaught();
                out.entries.clear();
                out.status = rs::EntryAccessStatus::Invalid;
            }
            response.set_ListFolderContentsResponse(out);
            break;
        }
        case 7:
        case 8: {
            const bool folder = item.idx() == 7;
            rs::StatusOnly out;
            try {
                if (folder) {
                    const auto& r = item.get_removeFolder();
                    out.requestId = r.requestId;
                    impl->removeFolder(r.folder, r.path, root(r.root), customRoot(r.customRootId));
                } else {
                    const auto& r = item.get_removeFile();
                    out.requestId = r.requestId;
                    impl->removeFile(r.folder, r.path, root(r.root), customRoot(r.customRootId));
                }
                out.status = rs::EntryAccessStatus::Valid;
            } catch (...) {
                logCaught();
                out.status = rs::EntryAccessStatus::Invalid;
            }
            if (folder)
                response.set_removeFolderResponse(rs::removeFolderResponse{out});
            else
                response.set_removeFileResponse(rs::removeFileResponse{out});
            break;
        }
        case 9: {
            const auto& r = item.get_getLastModified();
            rs::getLastModifiedResponse out;
            out.requestId = r.requestId;
            try {
                out.time = boost::posix_time::to_iso_string(
                    impl->getLastModified(r.folder, r.path, root(r.root), customRoot(r.customRootId)));
                out.status = rs::EntryAccessStatus::Valid;
            } catch (...) {
                logCaught();
                out.time.clear();
                out.status = rs::EntryAccessStatus::Invalid;
            }
            response.set_getLastModifiedResponse(out);
            break;
        }
        case 10: {
            const auto& r = item.get_setLastModified();
            rs::setLastModifiedResponse out;
            out.requestId = r.requestId;
            try {
                auto time = boost::date_time::parse_iso_time<boost::posix_time::ptime>(r.time, 'T');
                impl->setLastModified(r.folder, r.path, root(r.root), time, customRoot(r.customRootId));
                out.status = rs::EntryAccessStatus::Valid;
            } catch (...) {
                logCaught();
                out.status = rs::EntryAccessStatus::Invalid;
            }
            response.set_setLastModifiedResponse(out);
            break;
        }
        case 11: {
            const auto& r = item.get_reserveSharedStream();
            rs::reserveSharedStreamResponse out;
            out.requestId = r.requestId;
            try {
                out.streamId =
                    wire::toWire(reserveSharedStream(r.folder, r.path, root(r.root), customRoot(r.customRootId)));
            } catch (...) {
                logCaught();
                out.streamId = {};
            }
            response.set_reserveSharedStreamResponse(out);
            break;
        }
        case 12: {
            const auto& r = item.get_freeSharedStream();
            rs::freeSharedStreamResponse out;
            out.requestId = r.requestId;
            try {
                freeSharedStream(wire::fromWire(r.streamId));
            } catch (...) {
                channel().log(kFailure, "Issue occured while freeing shared stream");
            }
            response.set_freeSharedStreamResponse(out);
            break;
        }
        case 13: {
            const auto& r = item.get_openSharedStream();
            rs::openSharedStreamResponse out;
            out.requestId = r.requestId;
            out.status = rs::OpenSharedStreamResponseStatus::Failure;
            try {
                uuid id{};
                if (openSharedStream(wire::fromWire(r.streamId), wire::fromWireOpenMode(r.openMode), id)) {
                    out.status = rs::OpenSharedStreamResponseStatus::Success;
                    out.streamId = wire::toWire(id);
                }
            } catch (...) {
                logCaught();
                out.status = rs::OpenSharedStreamResponseStatus::Failure;
                out.streamId = {};
            }
            response.set_openSharedStreamResponse(out);
            break;
        }
        case 14: {
            const auto& r = item.get_getSharedStreamMode();
            rs::getSharedStreamModeResponse out;
            out.requestId = r.requestId;
            try {
                auto [canWrite, canRead] = getSharedStreamMode(wire::fromWire(r.streamId));
                out.canWrite = canWrite;
                out.canRead = canRead;
            } catch (...) {
                channel().log(kFailure, "Issue occured while checking shared stream mode");
                out.canWrite = out.canRead = false;
            }
            response.set_getSharedStreamModeResponse(out);
            break;
        }
        case 15: {
            const auto& r = item.get_addCustomRootFolder();
            rs::addCustomRootResponse out;
            out.requestId = r.requestId;
            try {
                auto path = toPath(r.folderPath);
                if (!path.empty()) path = nativePath(r.folderPath);
                out.customRootId = wire::toWire(impl->addCustomRootFolder(path));
            } catch (...) {
                if (!batch) throw;
                logCaught();
                out.customRootId = {};
            }
            response.set_addCustomRootResponse(out);
            break;
        }
        case 16: {
            const auto& r = item.get_removeCustomRootFolder();
            rs::removeCustomRootResponse out;
            out.requestId = r.requestId;
            try {
                impl->removeCustomRootFolder(wire::fromWire(r.customRootId));
            } catch (...) {
                if (!batch) throw;
                logCaught();
            }
            response.set_removeCustomRootResponse(out);
            break;
        }
        default: channel().log(kFailure, "Unknown request type"); throw std::runtime_error("Unknown request type");
        }
        responses.push_back(std::move(response));
    }

    Message reply;
    wire::encodeAvroMessage(responses, reply);
    return reply;
}

bool PersistentStorageService::openStream(const std::string& folder, const std::string& path,
                                          std::ios_base::openmode mode, StorageRoot root, uuid& streamId,
                                          const OptionalId& customRootId) {
    return impl->openStream(folder, path, mode, root, streamId, customRootId);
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
                                                   const OptionalId& customRootId) {
    return impl->reserveSharedStream(folder, path, root, customRootId);
}
void PersistentStorageService::freeSharedStream(const uuid& id) { impl->freeSharedStream(id); }
bool PersistentStorageService::openSharedStream(const uuid& id, std::ios_base::openmode mode, uuid& streamId) {
    return impl->openSharedStream(id, mode, streamId);
}
std::pair<bool, bool> PersistentStorageService::getSharedStreamMode(const uuid& id) {
    return impl->getSharedStreamMode(id);
}

void getBuilder(std::shared_ptr<core::service::ServiceBuilderBase>* out) {
    *out = std::make_shared<core::service::ServiceBuilder<PersistentStorageService>>();
}

}  // namespace agent::persistentstorage

extern "C" __attribute__((visibility("default"))) void getBuilder(
    std::shared_ptr<agent::core::service::ServiceBuilderBase>* out) {
    agent::persistentstorage::getBuilder(out);
}
