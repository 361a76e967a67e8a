#pragma once
// A reader of one DDS string topic on domain 0, the way an execution manager
// reads the process-state reports of its machine: UDPv4 only, white-listed to
// 127.0.0.1, discovery and data on the multicast group 224.0.0.1:22255,
// reliable, transient-local, keep-last 2048. Run it in a network namespace
// with multicast routed to lo (enterPrivateNetwork(true)).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vy::testing {

class DdsStringReader {
public:
    DdsStringReader(const std::string& topicName, std::uint32_t stringBound);
    ~DdsStringReader();
    DdsStringReader(const DdsStringReader&) = delete;
    DdsStringReader& operator=(const DdsStringReader&) = delete;

    bool valid() const;
    // A writer of the topic is matched.
    bool WaitMatched(std::chrono::milliseconds timeout);
    // The samples received so far, as sent.
    std::vector<std::string> Samples();
    bool WaitSamples(std::size_t count, std::chrono::milliseconds timeout);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Hex of every byte, two digits each, separated by spaces ("02 01 6c").
std::string hexBytes(const std::string& bytes);

}  // namespace vy::testing
