#pragma once
// The DLT records behind the opaque pointers of the public headers.

#include <dlt/dlt.h>

#include <posix/log/logger.h>

namespace posix::log::detail {

struct DltContextRecord {
    DltContext context;
};

struct DltMessageRecord {
    DltContextData data;
};

}  // namespace posix::log::detail
