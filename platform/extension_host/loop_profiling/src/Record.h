#pragma once
// The result array both records build from their lines.

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "zq/zq.h"

namespace loop_profiling {

std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A 1-by-K cell of char rows, shared so that the last owner destroys it.
std::shared_ptr<zqArray_tag> linesToArray(const std::vector<std::string>& lines);

}  // namespace loop_profiling
