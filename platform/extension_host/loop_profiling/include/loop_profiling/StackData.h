#pragma once
// Recording stand-in of the profiling library's stack-usage record: it keeps
// what it was built with and every call it received, and its result array
// lists them in order, one char row per entry in a 1-by-K cell:
//
//   "StackData(<a>,<b>)"                 the construction arguments
//   "catch(<id>)=<setting>"              the catch table, in identifier order
//   "runTask(<id>,<value>,<time>,<sink>)"  sink "null" or "set"
//   "runFunction(<id>,<value>,<time>)"
//   "runCatch(<id>,<value>,<time>)"
//
// Times print with up to 17 significant digits (%.17g). No platform-specific
// call and no Boost: it builds for every platform the stack-usage function
// ships for.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zq/zq.h"

class StackProfStreaming {
public:
    virtual ~StackProfStreaming();
};

class BaseStackData {
public:
    BaseStackData(std::uint32_t first, std::uint32_t second);
    virtual ~BaseStackData();
    BaseStackData(const BaseStackData&) = delete;
    BaseStackData& operator=(const BaseStackData&) = delete;

    void runTask(std::uint32_t id, std::uint64_t value, double time, std::shared_ptr<StackProfStreaming> sink);
    void runFunction(std::uint32_t id, std::uint64_t value, double time);
    void runCatch(std::uint32_t id, std::uint32_t value, double time);

    // The result array; the record keeps none afterwards (a second call gives
    // an empty pointer). Releasing the last owner destroys the array.
    std::shared_ptr<zqArray_tag> detachZqData();

    // Catch identifier to catch setting, filled by the caller.
    std::map<std::uint32_t, std::int32_t> catchTable;

protected:
    std::vector<std::string> calls_;
    bool detached_ = false;
};

class StackData : public BaseStackData {
public:
    using BaseStackData::BaseStackData;
    ~StackData() override;
};
