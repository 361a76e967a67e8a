#pragma once
// Recording stand-in of the profiling library's execution-time record. Its
// result array is a 1-by-K cell of char rows:
//
//   "ProfilingData(<a1>,...,<a12>)"   the twelve construction arguments; the
//       tables print as tasks[<count>:<id>/<companion>,...] and
//       mutexes[<count>:<id>,...], read from the tables' arrays (count
//       elements of 32 bits each), or "null" for a null table pointer
//   "thirdIdentifier=<0|1>"           the flag when the result was detached
//   "updateTimer(<raw>)=<time>"       time = 2 * raw
//   "point(<id>,<second>,<time>,<value>,<sink>)" and
//   "point(<id>,<second>,<third>,<time>,<value>,<sink>)"
//   "finalizeSummaryMetrics()"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "zq/zq.h"

class ExecProfStreaming {
public:
    virtual ~ExecProfStreaming();
};

struct task_ids_T {
    std::uint32_t count = 0;
    const void* ids = nullptr;
    const void* companion = nullptr;
};

struct mutex_ids_T {
    std::uint32_t count = 0;
    const void* ids = nullptr;
};

class ProfilingData {
public:
    ProfilingData(bool a1, std::uint64_t a2, std::uint32_t a3, bool a4, std::uint64_t a5, const task_ids_T* tasks,
                  const mutex_ids_T* mutexes, bool a8, std::uint32_t a9, std::uint64_t a10, bool a11,
                  std::uint64_t a12);
    ~ProfilingData();
    ProfilingData(const ProfilingData&) = delete;
    ProfilingData& operator=(const ProfilingData&) = delete;

    std::uint64_t updateTimer(std::uint64_t raw) const;
    void addProfilingDataPoint(std::uint32_t id, std::uint32_t second, std::uint64_t time, double value,
                               boost::shared_ptr<ExecProfStreaming> sink);
    void addProfilingDataPoint(std::uint32_t id, std::uint32_t second, std::uint32_t third, std::uint64_t time,
                               double value, boost::shared_ptr<ExecProfStreaming> sink);
    void finalizeSummaryMetrics();
    // As BaseStackData::detachZqData.
    std::shared_ptr<zqArray_tag> detachZqData();

    // Whether data points carry the third identifier.
    bool hasThirdIdentifier = false;

private:
    std::string constructed_;
    mutable std::vector<std::string> calls_;
    bool detached_ = false;
};
