#pragma once
// The DLT records behind the opaque pointers of the public headers, and the
// process-wide state the registry shares with loggers and streams.

#include <dlt/dlt.h>

#include <atomic>
#include <mutex>

#include <ara/log/logger.h>

namespace ara::log::detail {

struct DltContextRecord {
    DltContext context;
};

struct DltMessageRecord {
    DltContextData data;
};

// DLT's local printing formats every message in one shared buffer: while it
// is on, messages are handed to DLT one at a time.
std::atomic<bool>& localPrintOn();
std::mutex& localPrintMutex();

}  // namespace ara::log::detail
