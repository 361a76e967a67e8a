#pragma once
// What a log stream does with one value: a typed DLT argument when a DLT
// message is open, its console text otherwise. Shared by the adaptive and
// the POSIX logging libraries (header-only: each compiles its own copy).
// The results of DLT's argument functions are not examined: an argument DLT
// rejects (a full message, say) is missing and the message still goes.

#include <dlt/dlt.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "LogText.h"

namespace vy::logtext {

// A value goes to the open DLT message (dlt true) or to the text.
struct Target {
    DltContextData* data;
    bool dlt;
    std::string& text;
};

inline void put(Target t, bool value) {
    if (t.dlt) {
        dlt_user_log_write_bool(t.data, value ? 1 : 0);
    } else {
        t.text += value ? '1' : '0';
    }
}

inline void put(Target t, std::uint8_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint8(t.data, value);
    } else {
        t.text += static_cast<char>(value);
    }
}

inline void put(Target t, std::int8_t value) {
    if (t.dlt) {
        dlt_user_log_write_int8(t.data, value);
    } else {
        t.text += static_cast<char>(value);
    }
}

inline void put(Target t, std::uint16_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint16(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, std::uint32_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint32(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, std::uint64_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint64(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, std::int16_t value) {
    if (t.dlt) {
        dlt_user_log_write_int16(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, std::int32_t value) {
    if (t.dlt) {
        dlt_user_log_write_int32(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, std::int64_t value) {
    if (t.dlt) {
        dlt_user_log_write_int64(t.data, value);
    } else {
        t.text += std::to_string(value);
    }
}

inline void put(Target t, float value) {
    if (t.dlt) {
        dlt_user_log_write_float32(t.data, value);
    } else {
        appendFloating(t.text, static_cast<double>(value));
    }
}

inline void put(Target t, double value) {
    if (t.dlt) {
        dlt_user_log_write_float64(t.data, value);
    } else {
        appendFloating(t.text, value);
    }
}

// Up to the terminating NUL; a null pointer adds nothing.
inline void putCString(Target t, const char* value) {
    if (value == nullptr) return;
    if (t.dlt) {
        dlt_user_log_write_string(t.data, value);
    } else {
        t.text += value;
    }
}

// Exactly size characters (the caller has checked the pointer). DLT's sized
// strings carry a 16-bit length: longer texts are cut, not wrapped around.
inline void putSized(Target t, const char* value, std::uint64_t size) {
    if (t.dlt) {
        const auto length =
            static_cast<std::uint16_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint16_t>::max()));
        dlt_user_log_write_sized_string(t.data, value, length);
    } else {
        t.text.append(value, static_cast<std::size_t>(size));
    }
}

inline void putHex(Target t, std::uint8_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint8_formatted(t.data, value, DLT_FORMAT_HEX8);
    } else {
        appendHex(t.text, value);
    }
}

inline void putHex(Target t, std::uint16_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint16_formatted(t.data, value, DLT_FORMAT_HEX16);
    } else {
        appendHex(t.text, value);
    }
}

inline void putHex(Target t, std::uint32_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint32_formatted(t.data, value, DLT_FORMAT_HEX32);
    } else {
        appendHex(t.text, value);
    }
}

inline void putHex(Target t, std::uint64_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint64_formatted(t.data, value, DLT_FORMAT_HEX64);
    } else {
        appendHex(t.text, value);
    }
}

inline void putBin(Target t, std::uint8_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint8_formatted(t.data, value, DLT_FORMAT_BIN8);
    } else {
        appendBin(t.text, value);
    }
}

inline void putBin(Target t, std::uint16_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint16_formatted(t.data, value, DLT_FORMAT_BIN16);
    } else {
        appendBin(t.text, value);
    }
}

// DLT has no 32- or 64-bit binary format: the value goes as a plain number.
inline void putBin(Target t, std::uint32_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint32_formatted(t.data, value, DLT_FORMAT_DEFAULT);
    } else {
        appendBin(t.text, value);
    }
}

inline void putBin(Target t, std::uint64_t value) {
    if (t.dlt) {
        dlt_user_log_write_uint64_formatted(t.data, value, DLT_FORMAT_DEFAULT);
    } else {
        appendBin(t.text, value);
    }
}

// A null buffer adds nothing.
inline void putRaw(Target t, const void* buffer, std::uint16_t size) {
    if (buffer == nullptr) return;
    if (t.dlt) {
        dlt_user_log_write_raw_formatted(t.data, const_cast<void*>(buffer), size, DLT_FORMAT_DEFAULT);
    } else {
        t.text.append(static_cast<const char*>(buffer), size);
    }
}

// DLT's local printing formats every message in one shared buffer and does
// not flush: while it is on, messages are handed to DLT one at a time and
// standard output is flushed after each, so lines neither garble nor wait
// in a pipe's buffer.
inline std::atomic<bool>& localPrintOn() {
    static std::atomic<bool> on{false};
    return on;
}

inline void enableLocalPrint() {
    const DltReturnValue result = dlt_enable_local_print();
    if (result < 0) {
        std::fprintf(stderr, "Unable to setup console output in DLT back-end. Error-code:%d", static_cast<int>(result));
        std::fflush(stderr);
        return;
    }
    localPrintOn().store(true, std::memory_order_release);
}

inline void finishMessage(DltContextData& data) {
    static std::mutex printing;
    if (localPrintOn().load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(printing);
        dlt_user_log_write_finish(&data);
        std::fflush(stdout);
    } else {
        dlt_user_log_write_finish(&data);
    }
}

// Registers a context (trace status off). A refusal writes its line to
// standard output; the logger then works on the console path.
inline bool registerContext(DltContext& context, const std::string& contextId, const char* description, int level) {
    std::memset(&context, 0, sizeof context);
    const DltReturnValue result =
        dlt_register_context_ll_ts(&context, contextId.c_str(), description, level, DLT_TRACE_STATUS_OFF);
    if (result >= 0) return true;
    const std::string line = "logging: unable to register context [" + contextId +
                             "] to DLT back-end. Error-code: " + std::to_string(static_cast<int>(result)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return false;
}

// A registered context follows the level DLT holds for it (the DLT daemon
// may change it); a refused one its threshold. Off is never enabled.
inline bool isEnabled(const DltContext* registered, int threshold, int level) {
    if (registered == nullptr) return level >= 1 && level <= threshold;
    if (level < 1 || level > 6 || registered->log_level_ptr == nullptr) return false;
    return level <= static_cast<int>(*registered->log_level_ptr);
}

}  // namespace vy::logtext
