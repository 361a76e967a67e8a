/*
 * Turns the error calls of extension code into a thrown zqHostError, formatting the text first
 * where a format is given.
 */
#include "zov/zov.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

void zovErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
    std::string text;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // The measuring pass uses up args, so the writing pass needs its own copy. For the text
        // "at 5%" the first returns 5 and the buffer gets 6 bytes.
        va_list again;
        va_copy(again, args);
        int n = std::vsnprintf(nullptr, 0, format, args);
        va_end(args);
        if (n > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(n) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, again);
            text.assign(buffer.data(), static_cast<std::size_t>(n));
        }
        va_end(again);
    }
    throw zqHostError(identifier != nullptr ? identifier : "", text);
}

void zovErrMsgTxt(const char* text) { throw zqHostError("", text != nullptr ? text : ""); }
