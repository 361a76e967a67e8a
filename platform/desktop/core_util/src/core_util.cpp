/*
 * Answers the local time as six numbers and checks identifiers made of colon-separated parts. A
 * test can store fixed clock values, which then replace the system clock for the whole process
 * until nullopt is set; one mutex guards them for both readers and writers.
 */
#include "core_util/core_util.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <mutex>

namespace {

std::mutex& clockMutex() {
    static std::mutex m;
    return m;
}

std::optional<core_util::test::WallClockValues>& fixedClock() {
    static std::optional<core_util::test::WallClockValues> values;
    return values;
}

core_util::test::WallClockValues now() {
    const auto t = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    // Milliseconds within the second, so 59 s and 250 ms become 59.25 below; likewise tm_year 124
    // and tm_mon 2 become 2024 and 3.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&secs, &local);
    return {double(local.tm_year + 1900), double(local.tm_mon + 1), double(local.tm_mday),
            double(local.tm_hour),        double(local.tm_min),     local.tm_sec + ms / 1000.0};
}

bool isPart(std::string_view part) {
    // Without the cast a char with a negative value would make isalpha undefined.
    if (part.empty() || !std::isalpha(static_cast<unsigned char>(part.front()))) return false;
    for (char c : part)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

}  // namespace

void utWallClock(double* year, double* month, double* day, double* hour, double* minute, double* second) {
    core_util::test::WallClockValues v{};
    {
        std::lock_guard<std::mutex> lock(clockMutex());
        v = fixedClock() ? *fixedClock() : now();
    }
    *year = v.year;
    *month = v.month;
    *day = v.day;
    *hour = v.hour;
    *minute = v.minute;
    *second = v.second;
}

bool utIsValidMessageIdentifier(std::string_view identifier) {
    int parts = 0;
    while (true) {
        const auto colon = identifier.find(':');
        // With no colon left, substr takes the whole rest. For "a:" the first round strips both
        // characters and the second finds an empty part, which fails.
        if (!isPart(identifier.substr(0, colon))) return false;
        ++parts;
        if (colon == std::string_view::npos) break;
        identifier.remove_prefix(colon + 1);
    }
    return parts >= 2;
}

namespace core_util::test {

void setWallClock(std::optional<WallClockValues> values) {
    std::lock_guard<std::mutex> lock(clockMutex());
    fixedClock() = values;
}

}  // namespace core_util::test
