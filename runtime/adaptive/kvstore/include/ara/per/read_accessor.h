#pragma once
// Streams over the temporary copy of a stored file. An accessor comes from
// the open operations of FileStorage inside a UniqueHandle and must be
// destroyed before its storage. Failures show in the state flags only, as on
// a standard file stream.
//
//   auto opened = storage->OpenFileReadOnly("calibration");
//   if (opened) {
//       char line[80];
//       opened.Value()->getline(ara::core::Span<char>(line), '\n');
//   }

#include <cstdint>
#include <ios>
#include <memory>
#include <string>

#include <ara/core/span.h>

namespace ara::per {

namespace internal {
class StorageImpl;
class BasicOperationsImpl;
}  // namespace internal

enum class fileMode : std::uint8_t { ReadOnly = 0, WriteOnly = 1, ReadWrite = 2 };

using pos_type = std::streampos;
using off_type = std::streamoff;
using int_type = int;  // a character code, -1 at end of file

class BasicOperations {
public:
    enum class SeekDirection : std::uint8_t { kBeg = 0, kEnd = 1, kCur = 2 };
    enum OpenMode : std::uint8_t { kApp = 1, kBinary = 2, kTrunc = 16, kAte = 32 };

    // ReadOnly reads; WriteOnly creates or empties the file; ReadWrite needs
    // an existing file and keeps its content. A link is never followed. When
    // the open fails the fail flag is set.
    BasicOperations(fileMode mode, const std::string& path);
    BasicOperations(BasicOperations&& other) noexcept;
    BasicOperations& operator=(BasicOperations&& other) noexcept;
    virtual ~BasicOperations();

    // True exactly when no state flag is set (end of file alone makes it false).
    bool good() const;
    explicit operator bool() const { return good(); }
    // The bad or the fail flag.
    bool fail() const;
    bool operator!() const { return fail(); }
    bool bad() const;
    bool eof() const;
    void clear();

    // The read position of a ReadOnly stream, the write position otherwise.
    pos_type tell();
    BasicOperations& seek(pos_type pos);
    // A direction above 2 sets the fail flag.
    BasicOperations& seek(off_type off, SeekDirection direction);

protected:
    std::unique_ptr<internal::BasicOperationsImpl> mImpl;
};

class ReadAccessor : public BasicOperations {
public:
    // Counts itself as a user of the copy at path in storage.
    ReadAccessor(fileMode mode, const std::string& path, internal::StorageImpl& storage);
    ReadAccessor(const ReadAccessor&) = delete;
    ReadAccessor& operator=(const ReadAccessor&) = delete;
    // The copy stays on disk until the storage goes.
    ~ReadAccessor() override;

    // Up to the span's size; the number of characters read.
    pos_type read(ara::core::Span<char> buffer);
    int_type peek();
    int_type get();
    // One line as std::istream::getline reads it (at most size - 1 characters,
    // the delimiter taken but not stored, a terminating zero written); yields
    // the code of the character after the line, -1 at end of file.
    pos_type getline(ara::core::Span<char> buffer, char delimiter);

protected:
    internal::StorageImpl& mStorage;
};

}  // namespace ara::per
