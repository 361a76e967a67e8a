/*
 * Implements the accessors as thin calls on one standard stream that BasicOperationsImpl builds
 * over a file descriptor. A failed open is kept as the fail flag, so construction still succeeds
 * and callers have to test the state. ReadAccessor adds itself to the storage's count for the path
 * when made and takes itself off when destroyed, so the storage must outlive it. Written data
 * passes through the stream's buffer into the copy, and fsync then asks the storage to read that
 * copy from the disk.
 */
#include <fcntl.h>

#include <ext/stdio_filebuf.h>
#include <fstream>
#include <istream>

#include <ara/per/read_accessor.h>
#include <ara/per/read_write_accessor.h>

#include "StorageImpl.h"

namespace ara::per {

namespace internal {

// A standard stream over a descriptor opened without following links; a
// closed file buffer stands in when the open fails, as in a file stream.
class BasicOperationsImpl {
public:
    BasicOperationsImpl(fileMode mode, const std::string& path) : mode_(mode), path_(path) {
        int flags = O_CLOEXEC | O_NOFOLLOW;
        std::ios_base::openmode streamMode{};
        switch (mode) {
        case fileMode::ReadOnly:
            flags |= O_RDONLY;
            streamMode = std::ios_base::in;
            break;
        case fileMode::WriteOnly:
            flags |= O_WRONLY | O_CREAT | O_TRUNC;
            streamMode = std::ios_base::out | std::ios_base::trunc;
            break;
        case fileMode::ReadWrite:
            // Without O_CREAT a missing file makes the open fail, and without O_TRUNC the content
            // stays.
            flags |= O_RDWR;
            streamMode = std::ios_base::in | std::ios_base::out;
            break;
        }
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd >= 0) {
            // The file buffer takes over fd and closes it, so nothing else here may.
            buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, streamMode | std::ios_base::binary);
            stream_.rdbuf(buffer_.get());
        } else {
            buffer_ = std::make_unique<std::filebuf>();
            // Setting a buffer clears the stream's flags, including the bad flag left by its null
            // start, so the fail flag has to be set afterwards.
            stream_.rdbuf(buffer_.get());
            stream_.setstate(std::ios_base::failbit);
        }
    }
    ~BasicOperationsImpl() { close(); }

    void close() {
        if (!buffer_) return;
        // close writes out buffered data and returns null on failure; it returns null for a closed
        // buffer too, so is_open is asked first.
        if (auto* file = dynamic_cast<std::filebuf*>(buffer_.get()); file && file->is_open() && !file->close())
            stream_.setstate(std::ios_base::failbit);
    }

    fileMode mode_;
    std::unique_ptr<std::streambuf> buffer_;
    std::iostream stream_{nullptr};
    std::string path_;
};

}  // namespace internal

BasicOperations::BasicOperations(fileMode mode, const std::string& path)
    : mImpl(std::make_unique<internal::BasicOperationsImpl>(mode, path)) {}
BasicOperations::BasicOperations(BasicOperations&& other) noexcept = default;
BasicOperations& BasicOperations::operator=(BasicOperations&& other) noexcept {
    if (this != &other) {
        // Closes the file held so far before taking over the other one. The other object is left
        // without a stream, so its state and position calls must not be used any more.
        mImpl.reset();
        mImpl = std::move(other.mImpl);
    }
    return *this;
}
BasicOperations::~BasicOperations() = default;

bool BasicOperations::good() const { return mImpl->stream_.good(); }
bool BasicOperations::fail() const { return mImpl->stream_.fail(); }
bool BasicOperations::bad() const { return mImpl->stream_.bad(); }
bool BasicOperations::eof() const { return mImpl->stream_.eof(); }
void BasicOperations::clear() { mImpl->stream_.clear(); }

pos_type BasicOperations::tell() {
    return mImpl->mode_ == fileMode::ReadOnly ? mImpl->stream_.tellg() : mImpl->stream_.tellp();
}

BasicOperations& BasicOperations::seek(pos_type pos) {
    if (mImpl->mode_ == fileMode::ReadOnly)
        mImpl->stream_.seekg(pos);
    else
        mImpl->stream_.seekp(pos);
    return *this;
}

BasicOperations& BasicOperations::seek(off_type off, SeekDirection direction) {
    std::ios_base::seekdir dir;
    switch (direction) {
    case SeekDirection::kBeg: dir = std::ios_base::beg; break;
    case SeekDirection::kEnd: dir = std::ios_base::end; break;
    case SeekDirection::kCur: dir = std::ios_base::cur; break;
    default: mImpl->stream_.setstate(std::ios_base::failbit); return *this;
    }
    if (mImpl->mode_ == fileMode::ReadOnly)
        mImpl->stream_.seekg(off, dir);
    else
        mImpl->stream_.seekp(off, dir);
    return *this;
}

ReadAccessor::ReadAccessor(fileMode mode, const std::string& path, internal::StorageImpl& storage)
    : BasicOperations(mode, path), mStorage(storage) {
    mStorage.incrementFileRefCount(path);
}

ReadAccessor::~ReadAccessor() {
    // path_ is still there because the base, which owns it, is destroyed after this body.
    if (mImpl) mStorage.decrementFileRefCount(mImpl->path_);
}

pos_type ReadAccessor::read(ara::core::Span<char> buffer) {
    mImpl->stream_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A short read still returns its count: 10 bytes left and a span of 256 give 10, with the
    // end-of-file and fail flags set, so clear is needed before a seek.
    return pos_type(mImpl->stream_.gcount());
}

int_type ReadAccessor::peek() { return mImpl->stream_.peek(); }

int_type ReadAccessor::get() { return mImpl->stream_.get(); }

pos_type ReadAccessor::getline(ara::core::Span<char> buffer, char delimiter) {
    // With "ab\ncd" and the delimiter '\n' the buffer gets "ab" and the result is 99, the code of
    // 'c'.
    mImpl->stream_.getline(buffer.data(), static_cast<std::streamsize>(buffer.size()), delimiter);
    // A peek on a stream already at its end would add the fail flag.
    return pos_type(mImpl->stream_.good() ? mImpl->stream_.peek() : -1);
}

ReadWriteAccessor::ReadWriteAccessor(fileMode mode, const std::string& path, internal::StorageImpl& storage)
    : ReadAccessor(mode, path, storage) {}

pos_type ReadWriteAccessor::write(ara::core::Span<const char> data) {
    mImpl->stream_.write(data.data(), static_cast<std::streamsize>(data.size()));
    return mImpl->stream_.tellp();
}

ReadWriteAccessor& ReadWriteAccessor::operator<<(ara::core::StringView text) {
    mImpl->stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return *this;
}

void ReadWriteAccessor::flush() { mImpl->stream_.flush(); }

ara::core::Result<void> ReadWriteAccessor::fsync() { return mStorage.SyncFileToStorage(mImpl->path_); }

ReadWriteAccessor& endl(ReadWriteAccessor& accessor) {
    accessor << "\n";
    accessor.flush();
    return accessor;
}

ReadWriteAccessor& flush(ReadWriteAccessor& accessor) {
    accessor.flush();
    return accessor;
}

}  // namespace ara::per
