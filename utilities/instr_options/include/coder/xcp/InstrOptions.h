#pragma once
// Readers of the small JSON option files of XCP-instrumented generated code:
// the TCP port the XCP connection listens on, and which measurement section
// each thread of a multi-tasking application feeds.
//
//     {"TCPPort": 5555}
//     {"NumTasks": 2, "SectionIDs": [10, 11], "ThreadIDs": [5, 6]}
//
// Only the first JSON value of a file is read; text after it is ignored.
// Neither function throws.

#include <cstdint>
#include <map>
#include <string>

namespace coder::xcp {

// The port used when the file gives none.
constexpr std::uint16_t defaultXcpPort = 17725;

// "TCPPort" of the file's top-level object. Anything but an integer from 1
// to 65535 (no file, bad JSON, a string, 70000, 8080.9, true) gives 17725.
[[nodiscard]] std::uint16_t getPortFromJsonFile(const std::string& fileName);

// Fills sectionIdMap from thread identifier ("ThreadIDs"[i]) to section
// identifier ("SectionIDs"[i]) for i below "NumTasks"; with one task the two
// members are plain numbers, not arrays. A repeated thread identifier keeps
// the last section. Counts and identifiers must be integers from 0 to
// 2^32 - 1. Returns false, with the map empty, on any failure.
[[nodiscard]] bool getSectionIDMapFromJsonFile(const std::string& fileName,
                                               std::map<unsigned int, unsigned int>& sectionIdMap);

}  // namespace coder::xcp
