#pragma once
// The known byte sequence that writers across processes send and tests
// check files against: position i holds a byte of a simple generator
// seeded by the name, never a run of zeros.

#include <cstdint>
#include <string>

namespace agent::persistentstorage::test {

inline std::string pattern(const std::string& name, std::size_t size) {
    std::uint32_t state = 2166136261u;
    for (char c : name) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        out[i] = static_cast<char>(1 + (state >> 24) % 255);
    }
    return out;
}

}  // namespace agent::persistentstorage::test
