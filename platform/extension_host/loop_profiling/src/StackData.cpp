/*
 * Records each call on the stack-usage record as a line of text and returns the lines once as a
 * cell array. The catch table is filled directly by the caller and is turned into lines only on
 * detaching, so entries added after the first calls still appear ahead of them.
 */
#include "loop_profiling/StackData.h"

#include "Record.h"

using loop_profiling::format;

StackProfStreaming::~StackProfStreaming() = default;

BaseStackData::BaseStackData(std::uint32_t first, std::uint32_t second) {
    // This line must stay the first entry, because detachZqData takes the front as the
    // construction line.
    calls_.push_back(format("StackData(%u,%u)", static_cast<unsigned>(first), static_cast<unsigned>(second)));
}

BaseStackData::~BaseStackData() = default;

void BaseStackData::runTask(std::uint32_t id, std::uint64_t value, double time,
                            std::shared_ptr<StackProfStreaming> sink) {
    calls_.push_back(format("runTask(%u,%llu,%.17g,%s)", static_cast<unsigned>(id),
                            static_cast<unsigned long long>(value), time, sink ? "set" : "null"));
}

void BaseStackData::runFunction(std::uint32_t id, std::uint64_t value, double time) {
    calls_.push_back(
        format("runFunction(%u,%llu,%.17g)", static_cast<unsigned>(id), static_cast<unsigned long long>(value), time));
}

void BaseStackData::runCatch(std::uint32_t id, std::uint32_t value, double time) {
    calls_.push_back(format("runCatch(%u,%u,%.17g)", static_cast<unsigned>(id), static_cast<unsigned>(value), time));
}

std::shared_ptr<zqArray_tag> BaseStackData::detachZqData() {
    if (detached_) return nullptr;
    detached_ = true;
    std::vector<std::string> lines{calls_.front()};
    // The map iterates in ascending key order, whatever the order of insertion.
    for (const auto& [id, setting] : catchTable)
        lines.push_back(format("catch(%u)=%d", static_cast<unsigned>(id), static_cast<int>(setting)));
    // Skips the construction line, which is already in place.
    lines.insert(lines.end(), calls_.begin() + 1, calls_.end());
    return loop_profiling::linesToArray(lines);
}

StackData::~StackData() = default;
