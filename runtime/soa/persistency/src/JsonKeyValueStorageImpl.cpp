#include "JsonKeyValueStorageImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <rapidjson/document.h>
#include <system_error>

#include "PerInternal.h"
#include "vy/internal/JsonText.h"
#include "vy/internal/UniqueFd.h"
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

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const char* data, std::size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        // Eight ASCII bytes at a time: most keys and values are plain text.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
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

bool isValidUtf8(const std::string& text) { return isValidUtf8(text.data(), text.size()); }

// A JSON string byte for byte as the JSON library writes it (UTF-8 kept,
// the short escapes, other control characters as \u00xx); throws on invalid
// UTF-8. Escaping each string through the library cost several times the
// write itself for large stores.
void appendQuoted(std::string& out, const std::string& text) {
    out += '"';
    vy::internal::appendJsonEscaped(out, text);
    out += '"';
    if (!isValidUtf8(text)) throw std::invalid_argument("value is not valid UTF-8");
}

// The text the library would write for the document pretty-printed with two
// blanks: version, checksum (when set) and data, members in byte order. It is
// assembled here rather than built as a document first, which costs several
// times the write itself for large stores.
// out is reused from the previous sync, so its capacity usually fits already.
void Serialize(const std::map<std::string, std::string>& data, const std::string& checksum, std::string& out) {
    out.clear();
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
        return;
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

namespace {

using JsonValue = rapidjson::Value;

// The last member of that name: with a name given twice, the later one counts.
const JsonValue* lastMember(const JsonValue& object, const char* name) {
    const std::size_t length = std::strlen(name);
    const JsonValue* found = nullptr;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
        if (it->name.GetStringLength() == length && std::memcmp(it->name.GetString(), name, length) == 0)
            found = &it->value;
    }
    return found;
}

// The file in one read of its size (and more, should it have grown).
bool readWholeFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    std::size_t used = 0;
    text.resize(ok ? static_cast<std::size_t>(info.st_size) + 1 : 0);
    while (ok) {
        if (used == text.size()) text.resize(text.size() * 2 + 4096);
        const ssize_t n = ::read(fd, &text[used], text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(used);
    return ok;
}

std::string textOf(const JsonValue& value) { return std::string(value.GetString(), value.GetStringLength()); }

// Raw bytes were checked while parsing; an escaped lone surrogate was not.
bool validText(const JsonValue& value) { return isValidUtf8(value.GetString(), value.GetStringLength()); }

// Reads the exact text Serialize writes, nothing else: false (and nothing
// trusted) at the first byte that differs, and the caller parses the file as
// general JSON instead. So a file written by the store loads without building
// a document, while any other file gets the full parser and its checks.
class StoreLayoutReader {
public:
    StoreLayoutReader(const char* begin, const char* end) : p_(begin), end_(end) {}

    bool read(std::map<std::string, std::string>& data, std::string& checksum) {
        data.clear();
        checksum.clear();
        std::string versionLine = std::string("{\n  \"") + kVersionMember + "\": " + std::to_string(kSchemaVersion) + ",\n";
        if (!literal(versionLine)) return false;
        if (literal(std::string("  \"") + kSchemaChecksumKey + "\": ")) {
            if (!quoted(checksum) || !literal(",\n")) return false;
        }
        if (!literal(std::string("  \"") + kDataMember + "\": ")) return false;
        if (literal("[]\n}")) return p_ == end_;
        if (!literal("[\n")) return false;
        std::string key;
        std::string value;
        for (bool first = true;; first = false) {
            if (!first && !literal(",\n")) break;
            if (!literal("    {\n      \"key\": ") || !quoted(key) || !literal(",\n      \"value\": ") || !quoted(value) ||
                !literal("\n    }"))
                return false;
            // Keys come in order and once each; anything else is left to the parser.
            if (!data.empty() && !(data.rbegin()->first < key)) return false;
            data.emplace_hint(data.end(), std::move(key), std::move(value));
        }
        return literal("\n  ]\n}") && p_ == end_;
    }

private:
    bool literal(const std::string& text) {
        if (static_cast<std::size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0)
            return false;
        p_ += text.size();
        return true;
    }

    // A string with the escapes Serialize writes; false for any other.
    bool quoted(std::string& out) {
        out.clear();
        if (p_ == end_ || *p_ != '"') return false;
        ++p_;
        const char* run = p_;
        while (p_ < end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                ++p_;
                continue;
            }
            out.append(run, p_);
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (end_ - p_ < 4 || p_[0] != '0' || p_[1] != '0') return false;
                const int high = hexDigit(p_[2]);
                const int low = hexDigit(p_[3]);
                if (high < 0 || high > 1 || low < 0) return false;
                out += static_cast<char>(high * 16 + low);
                p_ += 4;
                break;
            }
            default: return false;
            }
            run = p_;
        }
        return false;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

PerErrc JsonKeyValueStorageImpl::LoadFromFile() {
    // Any failure to load a file that is there means the next sync must not
    // simply replace it; see KeepUnreadableFileAside.
    mKeepFileAside = true;
    try {
        std::string text;
        if (!readWholeFile(mStoragePath, text)) return PerErrc::kStorageFailure;
        // Parsed in place and iteratively (no recursion per nesting level); a
        // UTF-8 byte order mark is skipped.
        std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // A NUL byte would end the in-place text early; JSON text holds none.
        // The whole text is checked to be UTF-8 here, faster than the parser
        // checks it string by string.
        if (text.find('\0', start) != std::string::npos || !isValidUtf8(text.data() + start, text.size() - start)) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: JSON parse failed");
            return PerErrc::kDataCorrupted;
        }
        std::map<std::string, std::string> fastData;
        std::string fastChecksum;
        if (StoreLayoutReader(text.data() + start, text.data() + text.size()).read(fastData, fastChecksum)) {
            mData = std::move(fastData);
            mChecksum = std::move(fastChecksum);
            VY_PER_LOG(Debug, "JsonKeyValueStorageImpl::LoadFromFile: initialized from " << mStoragePath);
            mKeepFileAside = false;
            return PerErrc::kOk;
        }
        rapidjson::Document root;
        root.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(&text[start]);
        if (root.HasParseError()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: JSON parse failed");
            return PerErrc::kDataCorrupted;
        }
        mData.clear();
        const JsonValue* version = root.IsObject() ? lastMember(root, kVersionMember) : nullptr;
        const JsonValue* data = root.IsObject() ? lastMember(root, kDataMember) : nullptr;
        if (!version || !data || !data->IsArray()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: invalid file structure");
            return PerErrc::kDataCorrupted;
        }
        if (!version->IsInt64() && !version->IsUint64()) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: invalid schema version type");
            return PerErrc::kDataCorrupted;
        }
        const auto fileVersion = static_cast<std::int32_t>(version->IsInt64() ? version->GetInt64()
                                                                              : static_cast<std::int64_t>(version->GetUint64()));
        if (fileVersion > kSchemaVersion) {
            VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: file schema version "
                                 << std::to_string(fileVersion) << " is newer than supported version "
                                 << std::to_string(kSchemaVersion) << ". File cannot be loaded.");
            return PerErrc::kDataCorrupted;
        }
        for (const auto& element : data->GetArray()) {
            if (!element.IsObject()) continue;
            const JsonValue* key = lastMember(element, "key");
            const JsonValue* value = lastMember(element, "value");
            if (!key || !value || !key->IsString() || !value->IsString()) continue;
            if (!validText(*key) || !validText(*value)) {
                mData.clear();
                VY_PER_LOG(Warn, "JsonKeyValueStorageImpl::LoadFromFile: JSON parse failed");
                return PerErrc::kDataCorrupted;
            }
            // Written in key order: appending at the end is the common case.
            mData.insert_or_assign(mData.end(), textOf(*key), textOf(*value));
        }
        const JsonValue* checksum = lastMember(root, kSchemaChecksumKey);
        mChecksum = (checksum && checksum->IsString()) ? textOf(*checksum) : std::string();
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
        std::string& text = mWriteBuffer;
        Serialize(mData, mChecksum, text);

        tmpName = mStoragePath + "." + std::to_string(::getpid()) + "_" +
                  std::to_string(static_cast<unsigned long long>(::pthread_self())) + ".tmp";
        vy::internal::UniqueFd file(::open(tmpName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file) {
            const int err = errno;
            VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: failed to open temp file "
                                  << tmpName << ": " << std::strerror(err));
            return PerErrc::kStorageFailure;
        }
        std::size_t written = 0;
        while (written < text.size()) {
            const ssize_t n = ::write(file.get(), text.data() + written, text.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : ENOSPC;
                VY_PER_LOG(Error, "JsonKeyValueStorageImpl::WriteToFile filesystem error: short write to temp file "
                                      << tmpName << ": " << std::strerror(err));
                file.reset();
                std::remove(tmpName.c_str());
                return PerErrc::kStorageFailure;
            }
            written += static_cast<std::size_t>(n);
        }
        // Closing is checked too: a close can be the first to report a full device.
        int err = 0;
        if (::fsync(file.get()) != 0) err = errno;
        if (::close(file.release()) != 0 && err == 0) err = errno;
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
