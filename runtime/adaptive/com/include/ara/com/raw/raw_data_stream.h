#pragma once
// What the two ends of a raw data stream share.
//
// A raw data stream is a plain TCP connection on 127.0.0.1. Ports come from
// two process-wide counters that both start at 51234: every server wait takes
// the next server port, every client construction the next client port, so
// the n-th wait of one process meets the n-th client of another. Every step
// is logged on standard output, one flushed line each, beginning
// "Raw Data Stream ". No operation throws; failures are codes of
// RawErrorDomain. One stream object is used by one thread at a time.

#include <chrono>
#include <cstdint>

#include <ara/com/raw/raw_error_domain.h>
#include <ara/com/types.h>
#include <ara/core/result.h>

namespace ara::com::raw {

// A successful read: the buffer has the requested length, of which the first
// numberOfBytes are what arrived. 0 bytes means the peer closed.
struct ReadDataResult {
    SamplePtr<std::uint8_t[]> data;
    std::uint64_t numberOfBytes = 0;
};

// The block WriteData sends; released when the call returns.
using WriteDataPtr = SamplePtr<const std::uint8_t[]>;

// The first port of both counters.
inline constexpr std::uint32_t kFirstStreamPort = 51234;

}  // namespace ara::com::raw
