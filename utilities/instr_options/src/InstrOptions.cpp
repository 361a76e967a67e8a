/*
 * Reads the option files in two stages: the first JSON value is parsed into an optional, then its
 * members are checked one by one before use. Every number passes through integerIn, which settles
 * type and range before anything is narrowed. A failed check travels upwards as an empty optional
 * or false, and the two public functions turn it into the default port or an emptied map.
 */
#include "coder/xcp/InstrOptions.h"

#include <exception>
#include <fstream>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace coder::xcp {

namespace {

// The first JSON value of the file; a missing file reaches the parser as
// empty input and fails like one. A folder of that name makes the stream
// buffer itself throw on the first read.
std::optional<nlohmann::json> readFirstValue(std::ifstream& in) {
    nlohmann::json value;
    // The stream operator stops after one value and does not demand the end of the file, which is
    // why trailing text does no harm.
    try {
        in >> value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return value;
}

// Only a JSON integer in [low, high]: no booleans, no fractions, no
// wrapping of wider or negative numbers into the range.
std::optional<std::uint64_t> integerIn(const nlohmann::json& value, std::uint64_t low, std::uint64_t high) {
    std::uint64_t number = 0;
    // The parser stores non-negative integers as unsigned, so this branch comes first and covers
    // values up to 2^64 - 1 without loss.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const auto signedNumber = value.get<std::int64_t>();
        // Checked before the cast, which would turn -1 into 18446744073709551615.
        if (signedNumber < 0) {
            return std::nullopt;
        }
        number = static_cast<std::uint64_t>(signedNumber);
    } else {
        return std::nullopt;
    }
    if (number < low || number > high) {
        return std::nullopt;
    }
    return number;
}

// Narrows only after the range check: 4294967295 passes, while 4294967296 gives none instead of
// wrapping to 0.
std::optional<unsigned int> uint32Of(const nlohmann::json& value) {
    const auto number = integerIn(value, 0, std::numeric_limits<std::uint32_t>::max());
    if (!number) {
        return std::nullopt;
    }
    return static_cast<unsigned int>(*number);
}

bool fillSectionMap(const nlohmann::json& options, std::map<unsigned int, unsigned int>& sectionIdMap) {
    // All three members must be known to exist here, because operator[] on a constant JSON object
    // has no defined result for a missing key.
    if (!options.is_object() || !options.contains("NumTasks") || !options.contains("SectionIDs") ||
        !options.contains("ThreadIDs")) {
        return false;
    }
    const auto tasks = uint32Of(options["NumTasks"]);
    if (!tasks || *tasks == 0) {
        return false;
    }
    const nlohmann::json& sections = options["SectionIDs"];
    const nlohmann::json& threads = options["ThreadIDs"];
    if (*tasks == 1) {
        const auto section = uint32Of(sections);
        const auto thread = uint32Of(threads);
        if (!section || !thread) {
            return false;
        }
        sectionIdMap[*thread] = *section;
        return true;
    }
    // Indexing a constant JSON array is not bounds-checked, so both lengths are compared with the
    // task count first. Longer arrays are accepted and their surplus is left unread.
    if (!sections.is_array() || !threads.is_array() || sections.size() < *tasks || threads.size() < *tasks) {
        return false;
    }
    for (unsigned int i = 0; i < *tasks; ++i) {
        const auto section = uint32Of(sections[i]);
        const auto thread = uint32Of(threads[i]);
        if (!section || !thread) {
            return false;
        }
        // Assignment lets a later entry replace an earlier one. A bad element further on leaves
        // the entries stored so far in the map, so the caller has to clear it on failure.
        sectionIdMap[*thread] = *section;
    }
    return true;
}

}  // namespace

std::uint16_t getPortFromJsonFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    const auto options = readFirstValue(in);
    // A file that could not be opened needs no check of its own; it ends here as a failed parse.
    if (!options || !options->is_object()) {
        return defaultXcpPort;
    }
    const auto member = options->find("TCPPort");
    if (member == options->end()) {
        return defaultXcpPort;
    }
    const auto port = integerIn(*member, 1, std::numeric_limits<std::uint16_t>::max());
    return port ? static_cast<std::uint16_t>(*port) : defaultXcpPort;
}

bool getSectionIDMapFromJsonFile(const std::string& fileName, std::map<unsigned int, unsigned int>& sectionIdMap) {
    // Emptied before anything can fail, so that the early return below leaves no old entries and a
    // success holds only this file's.
    sectionIdMap.clear();
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        return false;
    }
    const auto options = readFirstValue(in);
    if (!options || !fillSectionMap(*options, sectionIdMap)) {
        sectionIdMap.clear();
        return false;
    }
    return true;
}

}  // namespace coder::xcp
