/*
 * Keeps files as rows of one table and lends them out as copies in a private temporary folder. An
 * open checks the name, asks whether the row exists, makes the folder on first need, prepares the
 * copy and then builds an accessor on it; fsync goes the way back from the copy to the row.
 * mFileRefCounts ties this together: a key marks a copy that is in place and must be removed at
 * the end, its value counts the open accessors. Database exceptions become error results, but
 * SyncFileToStorage throws when its existence check fails.
 */
#include "DbStorageImpl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include <boost/filesystem/operations.hpp>

namespace ara::per::internal {

namespace {

using foundation::core::except::IMsgIDException;
using Statement = sqldb::SqlDatabaseInterface::PreparedStatement;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS FILE_STORAGE(NAME  TEXT    PRIMARY KEY  NOT NULL,FILECONTENTS      BLOB );";
constexpr const char* kFileExists = "SELECT NAME from FILE_STORAGE where NAME = ?";
constexpr const char* kListNames = "SELECT NAME from FILE_STORAGE";
constexpr const char* kReadFile = "SELECT FILECONTENTS from FILE_STORAGE where NAME = ?";
constexpr const char* kInsertFile = "INSERT INTO FILE_STORAGE(NAME,FILECONTENTS) VALUES(?,?)";
// The content is the first parameter here and the name the second, the reverse of kInsertFile; the
// binding code has to follow.
constexpr const char* kUpdateFile = "UPDATE FILE_STORAGE SET FILECONTENTS = ? WHERE NAME = ?";
constexpr const char* kDeleteFile = "DELETE from  FILE_STORAGE where NAME = ?";

// A name that could leave the private folder or collide with another name
// once it is a path; no stored file can carry it.
bool isUsableName(const std::string& name) {
    // A zero byte ends a path in system calls, so "a" followed by a zero and "b" would share its
    // copy with "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Owns one descriptor and closes it on every way out of a function; copying is off because two
// owners would close it twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and tells whether the close succeeded.
    bool close() {
        const int fd = fd_;
        // Cleared before the close, so the destructor does not close the same number again, even
        // when this close reports a failure.
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// Writes a copy: created exclusively when it must be new, otherwise emptied;
// never through a link. A copy that could not be written whole is removed.
bool writeCopy(const std::string& path, const std::vector<std::uint8_t>& bytes, bool createNew) {
    // With O_EXCL the open fails if anything already has the name. Without createNew there is no
    // O_CREAT, so the file must exist.
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | (createNew ? O_CREAT | O_EXCL : O_TRUNC);
    Fd fd(::open(path.c_str(), flags, 0600));
    if (fd.get() < 0) {
        std::cerr << "cannot create the copy " << path << std::endl;
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked: if it takes 65536 of 100000, the next round
        // starts at offset 65536 with 34464 left.
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The close stands first in the condition so that it also runs after a short write, and
    // because a delayed write error can show up there.
    if (!fd.close() || done != bytes.size()) {
        std::cerr << "cannot write the copy " << path << std::endl;
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

std::vector<std::uint8_t> readCopy(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void bindContent(Statement& statement, int index, const std::vector<std::uint8_t>& content) {
    // An empty file is stored as NULL, which the FILECONTENTS column allows.
    if (content.empty())
        statement.setInputParamNull(index, false);
    else
        statement.setInputParamValue(index, content.data(), content.size(), false);
}

bool copyExists(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, so a link counts as existing even when its target is gone;
    // writeCopy then refuses to open it.
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

DbStorageImpl::~DbStorageImpl() {
    // Entries with a count of 0 are still in the map, so copies of closed accessors go too. The
    // files must go first, since rmdir removes only an empty folder.
    for (const auto& entry : mFileRefCounts) std::remove(entry.first.c_str());
    if (!mTempFolder.empty()) ::rmdir(mTempFolder.c_str());
    CloseDatabase();
}

bool DbStorageImpl::OpenDatabase() { return openDatabaseFile(true); }

void DbStorageImpl::CloseDatabase() { mDb.disconnect(false); }

void DbStorageImpl::CreateTable() {
    if (!OpenDatabase()) return;
    try {
        mDb.executeStatement(kCreateTable, false);
    } catch (const IMsgIDException& e) {
        std::cerr << "exception thrown: " << e.GetID() << std::endl;
        // Not a database, or not writable: nothing of the storage would work.
        CloseDatabase();
    }
}

VoidResult DbStorageImpl::Initialize() {
    CreateTable();
    // CreateTable returns nothing; it closes the database when the table cannot be made, so the
    // connection state tells about both steps.
    if (!mDb.isConnected()) return perError(PerErrc::kStorageFailure);
    return {};
}

// A path not yet in the map starts at 0, so its first accessor makes it 1.
void DbStorageImpl::incrementFileRefCount(const std::string& path) { ++mFileRefCounts[path]; }

// The entry stays at 0 instead of being erased: loadCopy needs it to recognise the copy, and the
// destructor to remove it.
void DbStorageImpl::decrementFileRefCount(const std::string& path) { --mFileRefCounts[path]; }

ara::core::Result<bool> DbStorageImpl::FileExists(ara::core::StringView name) {
    try {
        Statement exists;
        exists.prepare(kFileExists, mDb, false);
        if (!exists.isPrepared()) return perError(PerErrc::kStorageFailure);
        // Parameter indexes start at 0.
        exists.setInputParamValue(0, toString(name), false);
        return exists.fetchResultRow(false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
}

ara::core::Result<std::vector<ara::core::String>> DbStorageImpl::GetAllFileNames() {
    try {
        Statement list;
        list.prepare(kListNames, mDb, false);
        if (!list.isPrepared()) return perError(PerErrc::kStorageFailure);
        list.execute(false);
        std::vector<ara::core::String> names;
        std::vector<std::uint8_t> bytes;
        while (list.fetchResultRow(false)) {
            list.getResultColumnValue(0, bytes, false);
            // Names are taken over as bytes and not filtered, so a row named "a/b" is listed here
            // although the open operations refuse it.
            names.emplace_back(bytes.begin(), bytes.end());
        }
        return names;
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
}

bool DbStorageImpl::isBusy(const std::string& name) const {
    if (mTempFolder.empty()) return false;
    auto it = mFileRefCounts.find(mTempFolder + "/" + name);
    // An entry alone does not make a file busy, because it outlives its accessors; the count has
    // to be above 0.
    return it != mFileRefCounts.end() && it->second > 0;
}

VoidResult DbStorageImpl::DeleteFile(ara::core::StringView fileName) {
    const auto exists = FileExists(fileName);
    if (!exists) return exists.Error();
    // This comes before the busy check, so a new file that is open but was never synced gives
    // kFileNotFound, not kStorageBusy.
    if (!exists.Value()) return perError(PerErrc::kFileNotFound);
    const std::string name = toString(fileName);
    if (isBusy(name)) return perError(PerErrc::kStorageBusy);
    try {
        Statement remove;
        remove.prepare(kDeleteFile, mDb, false);
        if (!remove.isPrepared()) return perError(PerErrc::kStorageFailure);
        remove.setInputParamValue(0, name, false);
        remove.execute(false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    return {};
}

ara::core::Result<std::string> DbStorageImpl::copyPath(const std::string& name) {
    if (mTempFolder.empty()) {
        try {
            std::string folder = (boost::filesystem::temp_directory_path() / "ara-per-XXXXXX").string();
            // mkdtemp fills in the X characters inside the string itself, so folder holds the real
            // name afterwards.
            if (!::mkdtemp(folder.data())) {
                std::cerr << "cannot make a folder for the copies below " << folder << std::endl;
                return perError(PerErrc::kStorageFailure);
            }
            // Set after success only, so a failed attempt leaves the member empty and the next
            // open tries again.
            mTempFolder = folder;
        } catch (const boost::filesystem::filesystem_error& e) {
            std::cerr << e.what() << std::endl;
            return perError(PerErrc::kStorageFailure);
        }
    }
    return mTempFolder + "/" + name;
}

VoidResult DbStorageImpl::loadCopy(const std::string& name, const std::string& path) {
    std::vector<std::uint8_t> content;
    try {
        Statement read;
        read.prepare(kReadFile, mDb, false);
        if (!read.isPrepared()) return perError(PerErrc::kStorageFailure);
        read.setInputParamValue(0, name, false);
        read.execute(false);
        if (!read.fetchResultRow(false)) return perError(PerErrc::kStorageFailure);
        // A copy already in place is kept, not reloaded. If "new" was written over "old" and the
        // accessor closed without fsync, the next read-only open still reads "new", while the row
        // holds "old".
        if (mFileRefCounts.count(path)) return {};
        read.getResultColumnValue(0, content, false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    if (!writeCopy(path, content, !copyExists(path))) return perError(PerErrc::kStorageFailure);
    // Added once the copy is written whole. The count starts at 0 and the accessor's constructor
    // raises it to 1.
    mFileRefCounts.emplace(path, 0);
    return {};
}

ara::core::Result<std::unique_ptr<ReadAccessor>> DbStorageImpl::OpenFileReadOnly(ara::core::StringView fileName,
                                                                                 StorageImpl& storage) {
    const std::string name = toString(fileName);
    // Checked before the name becomes part of a path; a refused or missing file also leaves no
    // temporary folder behind.
    if (!isUsableName(name)) return perError(PerErrc::kFileNotFound);
    const auto exists = FileExists(fileName);
    if (!exists) return exists.Error();
    if (!exists.Value()) return perError(PerErrc::kFileNotFound);
    const auto path = copyPath(name);
    if (!path) return path.Error();
    if (auto loaded = loadCopy(name, path.Value()); !loaded) return loaded.Error();
    // The accessor opens the copy itself, so a failure at this point is seen in its fail flag and
    // not in the result.
    return std::make_unique<ReadAccessor>(fileMode::ReadOnly, path.Value(), storage);
}

ara::core::Result<std::unique_ptr<ReadWriteAccessor>> DbStorageImpl::OpenFileWithMode(ara::core::StringView fileName,
                                                                                      fileMode mode,
                                                                                      StorageImpl& storage) {
    if (mode != fileMode::WriteOnly && mode != fileMode::ReadWrite) return perError(PerErrc::kStorageFailure);
    const std::string name = toString(fileName);
    if (!isUsableName(name)) return perError(PerErrc::kFileNotFound);
    const auto exists = FileExists(fileName);
    if (!exists) return exists.Error();
    const auto path = copyPath(name);
    if (!path) return path.Error();
    // WriteOnly loads the copy as well, and the accessor then empties it. The row keeps its old
    // content until fsync.
    if (exists.Value()) {
        if (auto loaded = loadCopy(name, path.Value()); !loaded) return loaded.Error();
    } else {
        // A new file: an empty copy, stored by its first fsync.
        if (!writeCopy(path.Value(), {}, !copyExists(path.Value()))) return perError(PerErrc::kStorageFailure);
        // emplace leaves an existing entry alone, so the count of accessors already open on this
        // path is not reset.
        mFileRefCounts.emplace(path.Value(), 0);
    }
    return std::make_unique<ReadWriteAccessor>(mode, path.Value(), storage);
}

VoidResult DbStorageImpl::SyncFileToStorage(const std::string& path) {
    // The last path component is the stored name: a copy at "/tmp/ara-per-abc123/notes" belongs to
    // "notes". This works because names with "/" were refused at the open.
    const std::string name = boost::filesystem::path(path).filename().string();
    // A storage that cannot even answer this has no database: Value() throws.
    const bool stored = FileExists(name).Value();
    if (!copyExists(path)) return perError(PerErrc::kFileNotFound);
    const std::vector<std::uint8_t> content = readCopy(path);
    try {
        Statement write;
        // The first fsync of a new file inserts its row and later ones update it; a second insert
        // would break the primary key on NAME.
        write.prepare(stored ? kUpdateFile : kInsertFile, mDb, false);
        if (!write.isPrepared()) return perError(PerErrc::kStorageFailure);
        if (stored) {
            bindContent(write, 0, content);
            write.setInputParamValue(1, name, false);
        } else {
            write.setInputParamValue(0, name, false);
            bindContent(write, 1, content);
        }
        write.execute(false);
    } catch (const IMsgIDException& e) {
        std::cerr << e.GetID() << std::endl;
        return perError(PerErrc::kStorageFailure);
    }
    return {};
}

}  // namespace ara::per::internal
