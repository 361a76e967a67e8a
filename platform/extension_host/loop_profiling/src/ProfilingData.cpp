/*
 * Turns each call on the record into one line of text, keeps the lines in call order and hands
 * them out once as a cell array. The constructor formats its arguments at once, tables included,
 * so the tables need to live only until it returns. The third-identifier flag is different: it is
 * read when the result is detached, so its last value counts.
 */
#include "loop_profiling/ProfilingData.h"

#include <cstring>

#include "Record.h"

using loop_profiling::format;

namespace {

// Reads entry i of an untyped table. Copying the bytes puts no alignment demand on the pointer,
// and widening i before the multiplication keeps the byte offset from wrapping in 32 bits, which
// would happen from i = 1073741824 on.
std::uint32_t at(const void* table, std::uint32_t i) {
    std::uint32_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(table) + 4 * static_cast<std::size_t>(i), sizeof v);
    return v;
}

// With ids {3, 4} and companions {30, 40} this gives "tasks[2:3/30,4/40]". A count of 0 reads
// neither array, so their pointers may then be null.
std::string tasksText(const task_ids_T* t) {
    if (t == nullptr) return "null";
    std::string out = format("tasks[%u:", static_cast<unsigned>(t->count));
    for (std::uint32_t i = 0; i < t->count; ++i)
        out += format("%s%u/%u", i ? "," : "", static_cast<unsigned>(at(t->ids, i)),
                      static_cast<unsigned>(at(t->companion, i)));
    return out + "]";
}

std::string mutexesText(const mutex_ids_T* m) {
    if (m == nullptr) return "null";
    std::string out = format("mutexes[%u:", static_cast<unsigned>(m->count));
    for (std::uint32_t i = 0; i < m->count; ++i)
        out += format("%s%u", i ? "," : "", static_cast<unsigned>(at(m->ids, i)));
    return out + "]";
}

// The 64-bit type may be unsigned long on some platforms, while %llu needs unsigned long long.
unsigned long long ull(std::uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

ExecProfStreaming::~ExecProfStreaming() = default;

ProfilingData::ProfilingData(bool a1, std::uint64_t a2, std::uint32_t a3, bool a4, std::uint64_t a5,
                             const task_ids_T* tasks, const mutex_ids_T* mutexes, bool a8, std::uint32_t a9,
                             std::uint64_t a10, bool a11, std::uint64_t a12) {
    // The temporary strings behind c_str() live until the whole statement ends, after format has
    // copied them. The bools are promoted to int, which matches %d.
    constructed_ = format("ProfilingData(%d,%llu,%u,%d,%llu,%s,%s,%d,%u,%llu,%d,%llu)", a1, ull(a2),
                          static_cast<unsigned>(a3), a4, ull(a5), tasksText(tasks).c_str(),
                          mutexesText(mutexes).c_str(), a8, static_cast<unsigned>(a9), ull(a10), a11, ull(a12));
}

ProfilingData::~ProfilingData() = default;

std::uint64_t ProfilingData::updateTimer(std::uint64_t raw) const {
    // Doubling makes a converted time differ from its raw value in the record: 21 becomes 42.
    std::uint64_t time = 2 * raw;
    calls_.push_back(format("updateTimer(%llu)=%llu", ull(raw), ull(time)));
    return time;
}

void ProfilingData::addProfilingDataPoint(std::uint32_t id, std::uint32_t second, std::uint64_t time, double value,
                                          boost::shared_ptr<ExecProfStreaming> sink) {
    calls_.push_back(format("point(%u,%u,%llu,%.17g,%s)", static_cast<unsigned>(id), static_cast<unsigned>(second),
                            ull(time), value, sink ? "set" : "null"));
}

void ProfilingData::addProfilingDataPoint(std::uint32_t id, std::uint32_t second, std::uint32_t third,
                                          std::uint64_t time, double value, boost::shared_ptr<ExecProfStreaming> sink) {
    calls_.push_back(format("point(%u,%u,%u,%llu,%.17g,%s)", static_cast<unsigned>(id), static_cast<unsigned>(second),
                            static_cast<unsigned>(third), ull(time), value, sink ? "set" : "null"));
}

void ProfilingData::finalizeSummaryMetrics() { calls_.push_back("finalizeSummaryMetrics()"); }

std::shared_ptr<zqArray_tag> ProfilingData::detachZqData() {
    // Only the first call gets a result; later ones get an empty pointer.
    if (detached_) return nullptr;
    detached_ = true;
    std::vector<std::string> lines{constructed_, format("thirdIdentifier=%d", hasThirdIdentifier ? 1 : 0)};
    lines.insert(lines.end(), calls_.begin(), calls_.end());
    return loop_profiling::linesToArray(lines);
}
