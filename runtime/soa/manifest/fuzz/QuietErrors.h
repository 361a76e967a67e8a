#pragma once
// The readers print a line per bad input to std::cerr; in a fuzzer run those
// lines would flood the output, so a harness silences the stream once.

#include <iostream>

namespace vy::soa::manifest_utils::fuzz {

inline void QuietErrors() {
    static const bool quiet = [] {
        std::cerr.setstate(std::ios::badbit);
        return true;
    }();
    (void)quiet;
}

}  // namespace vy::soa::manifest_utils::fuzz
