#pragma once
// The readers take a path: each input is written to one file of the process.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace vy::soa::manifest_utils::fuzz {

inline const std::string& InputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/manifest-fuzz-" + std::to_string(getpid()) + ".json";
    }();
    return path;
}

// Writes the input to the file the reader is given; the readers' lines on
// standard error are silenced, as they would flood the fuzzer's output.
inline bool WriteInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        std::cerr.setstate(std::ios::badbit);
        return true;
    }();
    (void)quiet;
    std::FILE* f = std::fopen(InputPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace vy::soa::manifest_utils::fuzz
