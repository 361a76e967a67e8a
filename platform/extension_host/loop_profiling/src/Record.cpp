/*
 * Formats printf-style text of any length and packs lines into a cell array.
 */
#include "Record.h"

#include <cstdio>

namespace loop_profiling {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // The extra byte is the terminator, which lands on the string's own.
    if (n > 0) std::vsnprintf(&out[0], out.size() + 1, fmt, again);
    va_end(again);
    return out;
}

std::shared_ptr<zqArray_tag> linesToArray(const std::vector<std::string>& lines) {
    zqSize dims[2] = {1, lines.size()};
    std::shared_ptr<zqArray_tag> cell(zqCreateCellArray(2, dims), matrix::destroyArray);
    for (std::size_t i = 0; i < lines.size(); ++i) zqSetCell(cell.get(), i, zqCreateString(lines[i].c_str()));
    return cell;
}

}  // namespace loop_profiling
