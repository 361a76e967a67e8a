#pragma once
// The model's own records: channel 0, numbers printed as a standard stream
// prints them.

#include <sstream>
#include <string>

#include "vy/scheduler/Logger.h"

namespace vy::scheduler {

inline void logRecord(SeverityLevel severity, const std::string& text) { Logger::log(0, text.c_str(), severity); }

template <typename T>
std::string streamText(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace vy::scheduler
