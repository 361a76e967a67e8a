#pragma once
// A read-write accessor of a stored file: writes go to the temporary copy,
// flush pushes the stream's buffer into the copy, fsync writes the copy back
// into the storage. fsync does not flush: what is still buffered is not part
// of the stored content.

#include <ara/core/result.h>
#include <ara/core/span.h>
#include <ara/core/string_view.h>
#include <ara/per/read_accessor.h>

namespace ara::per {

class ReadWriteAccessor : public ReadAccessor {
public:
    ReadWriteAccessor(fileMode mode, const std::string& path, internal::StorageImpl& storage);

    // The write position after the characters.
    pos_type write(ara::core::Span<const char> data);
    pos_type write(ara::core::Span<char> data) { return write(ara::core::Span<const char>(data.data(), data.size())); }
    ReadWriteAccessor& operator<<(ara::core::StringView text);
    ReadWriteAccessor& operator<<(ReadWriteAccessor& (*manipulator)(ReadWriteAccessor&)) { return manipulator(*this); }
    void flush();
    // kFileNotFound when the copy is gone from the disk, kStorageFailure when
    // the storage cannot write it. Throws ara::core::ResultException when the
    // storage cannot even tell whether the file exists (its database is closed).
    [[nodiscard]] ara::core::Result<void> fsync();
};

// Writes "\n" and flushes.
ReadWriteAccessor& endl(ReadWriteAccessor& accessor);
ReadWriteAccessor& flush(ReadWriteAccessor& accessor);

}  // namespace ara::per
