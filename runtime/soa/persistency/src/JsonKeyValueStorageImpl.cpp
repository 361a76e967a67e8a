#include "JsonKeyValueStorageImpl.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "PerInternal.h"
#include "PerLog.h"

namespace fs = std::filesystem;

namespace vy::soa::per {
namespace {

constexpr std::int32_t kSchemaVersion = 1;
constexpr const char* kVersionMember = "JsonPersistencySchemaVersion";
constexpr const char* kDataMember = "data";

// Temporary names of a storage file: "<file>.<pid>_<thread>.tmp".
bool isTemporaryOf(const std::string& entry, const std::string& storageFile) {
    const std::string prefix = storageFile + ".";
    const std::string suffix = ".tmp";
    if (entry.size() <= prefix.size() + suffix.size()) return false;
    if (entry.compare(0, prefix.size(), prefix) != 0) return false;
    if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    const std::string middle = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    return middle.find_first_not_of("0123456789abcdef_") == std::string::npos;
}

// A JSON string as the library writes it; throws on invalid UTF-8.
void appendQuoted(std::string& out, const std::string& text) {
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// The text the library would write for the document pretty-printed with two
// blanks: version, checksum (when set) and data, members in byte order. It is
// assembled here rather than built as a document first, which costs several
// times the write itself for large stores.
std::string Serialize(const std::map<std::string, std::string>& data, const std::string& checksum) {
    std::string out;
    std::size_t size = 128 + checksum.size();
    for (const auto& [key, value] : data) size += key.size() + value.size() + 64;
    out.reserve(size);
    out += "{\n  \"";
    out += kVersionMember;
    out += "\": " + std::to_string(kSchemaVersion) + ",\n";
    if (!checksum.empty()) {
        out += "  \"";
        out += kSchemaChecksumKey;
        out += "\": ";
        appendQuoted(out, checksum);
        out += ",\n";
    }
    out += "  \"";
    out += kDataMember;
    out += "\": ";
    if (data.empty()) {
        out += "[]\n}";
        return out;
    }
    out += "[\n";
    bool first = true;
    for (const auto& [key, value] : data) {
        out += first ? "    {\n      \"key\": " : ",\n    {\n      \"key\": ";
        first = false;
        appendQuoted(out, key);
        out += ",\n      \"value\": ";
        appendQuoted(out, value);
        out += "\n    }";
    }
    out += "\n  ]\n}";
    return out;
}

// Makes a rename or removal in folder durable: until the folder itself is
// flushed, a power loss can undo a sync that returned success.
bool syncFolder(const fs::path& folder) {
    const std::string name = folder.empty() ? std::string(".") : folder.string();
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        std::size_t length;
        std::uint32_t code;
        if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        static const std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

}  // namespace

JsonKeyValueStorageImpl::JsonKeyValueStorageImpl(const std::string& storagePath) : StorageImpl(storagePath) {}

JsonKeyValueStorageImpl::~JsonKeyValueStorageImpl() = default;

void JsonKeyValueStorageImpl::GetAllKeys(std::vector<std::string>& keys) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& [key, value] : mData) {
        if (key != kSchemaChecksumKey) keys.push_back(key);
    }
}

bool JsonKeyValueStorageImpl::KeyExists(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mData.count(key) != 0;
}

PerErrc JsonKeyValueStorageImpl::GetValue(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    auto it = mData.find(key);
    if (it == mData.end()) return PerErrc::kKeyNotFound;
    value = it->second;
    return PerErrc::kOk;
}

PerErrc JsonKeyValueStorageImpl::SetValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIsOpen) return PerErrc::kStorageFailure;
    // JSON text holds UTF-8 only: such a pair could never be written, and
    // would make every later sync fail until it was removed.
    if (!isValidUtf8(key) || !isValidUtf8(value)) {
        VY_PER_LOG(Error, "JsonKeyValueStorageImpl::SetValue: key or value is not valid UTF-8; nothing stored");
        return PerErrc::kStorageFailure;
    }
    mData[key] = value;
    return PerErrc::kOk;
}

PerErrc JsonKeyValueStorageImpl::RemoveKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIsOpen) return PerErrc::kStorageFailure;
    return mData.erase(key) ? PerErrc::kOk : PerErrc::kKeyNotFound;
}

PerErrc JsonKeyValueStorageImpl::RemoveAllKeys() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIsOpen) return PerErrc::kStorageFailure;
    mData.clear();
    return PerErrc::kOk;
}

PerErrc JsonKeyValueStorageImpl::SyncToStorage() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mIsOpen) return PerErrc::kStorageFailure;
    return WriteToFile();
}

PerErrc JsonKeyValueStorageImpl::DiscardPendingChanges() {
    std::lock_guard<std::mutex> lock(mMutex);
    auto previous = std::move(mData);
    mData.clear();
    const PerErrc code = LoadFromFile();
    if (code != PerErrc::kOk) mData = std::move(previous);
    return code;
}

PerErrc JsonKeyValueStorageImpl::Initialize(bool callbackRegistered) {
    PerErrc code;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        code = initializeDB(callbackRegistered);
    }
    return ApplyExpectedChecksum(this, code);
}

std::string JsonKeyValueStorageImpl::GetStoredChecksum() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mChecksum;
}

void JsonKeyValueStorageImpl::SetStoredChecksum(const std::string& checksum) {
    std::lock_guard<std::mutex> lock(mMutex);
    mChecksum = checksum;
}

bool JsonKeyValueStorageImpl::Open(bool) {
    try {
        const fs::path file(mStoragePath);
        const fs::path folder = file.parent_path();
        if (!folder.empty() && !fs::exists(folder)) fs::create_directories(folder);
        // Temporary files of an interrupted write: the file itself still holds
        // the last complete snapshot, so they are dropped.
        const std::string fileName = file.filename().string();
        std::vector<fs::path> orphans;
        for (const auto& entry : fs::directory_iterator(folder.empty() ? fs::path(".") : folder)) {
            if (isTemporaryOf(entry.path().filename().string(), fileName)) orphans.push_back(entry.path());
        }
        for (const auto& orphan : orphans) fs::remove(orphan);
        if (!orphans.empty() && !syncFolder(folder)) {
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::Open: cannot flush folder " << folder.string() << ": "
                                                                                    << std::strerror(errno));
            return false;
        }
        if (!orphans.empty()) {
            VY_PER_LOG(Warn,
                       "JsonKeyValueStorageImpl::Open: removed orphaned .tmp file(s). Previous session may have "
                       "terminated abruptly; reverting to last successfully persisted snapshot.");
        }
        mIsOpen = true;
        return true;
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "JsonKeyValueStorageImpl::Open exception: " << e.what());
        return false;
    }
}

void JsonKeyValueStorageImpl::Close() { mIsOpen = false; }

PerErrc JsonKeyValueStorageImpl::initializeDB(bool) {
    if (!Open(false)) return PerErrc::kStorageFailure;
    std::error_code ec;
    if (fs::exists(mStoragePath, ec)) return LoadFromFile();
    return PerErrc::kNoStoredData;
}

PerErrc JsonKeyValueStorageImpl::LoadFromFile() {
    // Any failure to load a file that is there means the next sync must not
    // simply replace it; see KeepUnreadableFileAside.
    mKeepFileAside = true;
    try {
        std::ifstream in(mStoragePath, std::ios::in | std::ios::binary);
        if (!in) return PerErrc::kStorageFailure;
        nlohmann::json root = nlohmann::json::parse(in, nullptr, false, false);
        if (root.is_discarded()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: JSON parse failed");
            return PerErrc::kDataCorrupted;
        }
        mData.clear();
        if (!root.is_object() || !root.contains(kVersionMember) || !root.contains(kDataMember) ||
            !root[kDataMember].is_array()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: invalid file structure");
            return PerErrc::kDataCorrupted;
        }
        const auto& version = root[kVersionMember];
        if (!version.is_number_integer()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: invalid schema version type");
            return PerErrc::kDataCorrupted;
        }
        const auto fileVersion = version.get<std::int32_t>();
        if (fileVersion > kSchemaVersion) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: file schema version "
                                 << std::to_string(fileVersion) << " is newer than supported version "
                                 << std::to_string(kSchemaVersion) << ". File cannot be loaded.");
            return PerErrc::kDataCorrupted;
        }
        for (const auto& element : root[kDataMember]) {
            if (!element.is_object()) continue;
            auto key = element.find("key");
            auto value = element.find("value");
            if (key == element.end() || value == element.end() || !key->is_string() || !value->is_string()) continue;
            mData[key->get<std::string>()] = value->get<std::string>();
        }
        auto checksum = root.find(kSchemaChecksumKey);
        mChecksum = (checksum != root.end() && checksum->is_string()) ? checksum->get<std::string>() : std::string();
        VY_PER_LOG(Debug, "JsonKeyValueStorageImpl::LoadFromFile: initialized from " << mStoragePath);
        mKeepFileAside = false;
        return PerErrc::kOk;
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "JsonKeyValueStorageImpl::LoadFromFile exception: " << e.what());
        return PerErrc::kStorageFailure;
    }
}

bool JsonKeyValueStorageImpl::KeepUnreadableFileAside() {
    for (int n = 0; n < 1000; ++n) {
        const std::string aside = mStoragePath + ".corrupt" + (n ? "." + std::to_string(n) : "");
        // A second name for the same file: nothing is copied and the kept
        // data is exactly what was on disk.
        if (::link(mStoragePath.c_str(), aside.c_str()) == 0) {
            VY_PER_LOG(
                Warn, "JsonKeyValueStorageImpl::WriteToFile: kept unreadable file " << mStoragePath << " as " << aside);
            mKeepFileAside = false;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) {  // nothing left to keep
            mKeepFileAside = false;
            return true;
        }
        std::error_code ec;
        if (fs::exists(aside, ec)) continue;
        if (!fs::copy_file(mStoragePath, aside, fs::copy_options::none, ec)) break;
        const int fd = ::open(aside.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!synced) break;
        VY_PER_LOG(Warn,
                   "JsonKeyValueStorageImpl::WriteToFile: kept unreadable file " << mStoragePath << " as " << aside);
        mKeepFileAside = false;
        return true;
    }
    VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile: cannot keep unreadable file " << mStoragePath
                                                                                           << "; not replacing it");
    return false;
}

PerErrc JsonKeyValueStorageImpl::WriteToFile() {
    std::string tmpName;
    try {
        const std::string text = Serialize(mData, mChecksum);

        tmpName = mStoragePath + "." + std::to_string(::getpid()) + "_" +
                  std::to_string(static_cast<unsigned long long>(::pthread_self())) + ".tmp";
        std::FILE* f = std::fopen(tmpName.c_str(), "wb");
        if (!f) {
            const int err = errno;
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: failed to open temp file "
                                  << tmpName << ": " << std::strerror(err));
            return PerErrc::kStorageFailure;
        }
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            const int err = errno;
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: short write to temp file "
                                  << tmpName << ": " << std::strerror(err));
            std::fclose(f);
            std::remove(tmpName.c_str());
            return PerErrc::kStorageFailure;
        }
        // Closing is checked too: a close can be the first to report a full device.
        int err = 0;
        if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) err = errno;
        if (std::fclose(f) != 0 && err == 0) err = errno;
        if (err != 0) {
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: failed to flush temp file "
                                  << tmpName << ": " << std::strerror(err));
            std::remove(tmpName.c_str());
            return PerErrc::kStorageFailure;
        }
        if (mKeepFileAside && !KeepUnreadableFileAside()) {
            std::remove(tmpName.c_str());
            return PerErrc::kStorageFailure;
        }
        fs::rename(tmpName, mStoragePath);
        if (!syncFolder(fs::path(mStoragePath).parent_path())) {
            const int folderErr = errno;
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: failed to flush the folder of "
                                  << mStoragePath << ": " << std::strerror(folderErr));
            return PerErrc::kStorageFailure;
        }
        return PerErrc::kOk;
    } catch (const fs::filesystem_error& e) {
        VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: " << e.what());
        return e.code() == std::errc::no_space_on_device ? PerErrc::kOutOfSpace : PerErrc::kStorageFailure;
    } catch (const std::exception& e) {
        VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile exception: " << e.what());
        return PerErrc::kStorageFailure;
    }
}

}  // namespace vy::soa::per
