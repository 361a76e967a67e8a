#pragma once
// Socket steps both ends of a raw data stream share.

#include <chrono>
#include <cstdint>

#include <ara/com/raw/raw_data_stream.h>

namespace ara::com::raw::detail {

// Take-and-increment of the process-wide port counters.
std::uint32_t takeServerPort() noexcept;
std::uint32_t takeClientPort() noexcept;

// Sets SO_RCVTIMEO or SO_SNDTIMEO; false when the socket refuses it.
bool setTimeout(int fd, int option, std::chrono::milliseconds timeout) noexcept;

// The raw error code an errno stands for; 0 ("Unknown error") for those the
// domain names none for.
ara::core::ErrorCode codeOfErrno(int err) noexcept;

// The texts in which the two ends' reads and writes differ.
struct ReadTexts {
    const char* bytesRead;  // followed by the count
};
struct WriteTexts {
    const char* sendFailed;  // first line of a failed send
    bool sendFailedWithErrno;
    const char* otherErrno;  // followed by errno
};

ara::core::Result<ReadDataResult> readOnce(int fd, std::size_t length, const std::chrono::milliseconds* timeout,
                                           const ReadTexts& texts) noexcept;
ara::core::Result<std::uint64_t> writeAll(int fd, const std::uint8_t* data, std::size_t length,
                                          const std::chrono::milliseconds* timeout, const WriteTexts& texts) noexcept;

}  // namespace ara::com::raw::detail
