#pragma once
// The DLT records behind the opaque pointers of the public headers.

#include <dlt/dlt.h>

#include <ara/log/logger.h>

namespace ara::log::detail {

struct DltContextRecord {
    DltContext context;
};

struct DltMessageRecord {
    DltContextData data;
};

}  // namespace ara::log::detail
