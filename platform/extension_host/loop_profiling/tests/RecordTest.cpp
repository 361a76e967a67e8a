/*
 * Drives both records with known calls and compares the detached cell, row by row, with the
 * expected lines. The values are chosen to show ordering, full integer width and number
 * formatting.
 */
#include <gtest/gtest.h>

#include "loop_profiling/ProfilingData.h"
#include "loop_profiling/StackData.h"

namespace {

// Copies each char row into a string by cutting its units down to one char, which is enough for
// the ASCII text the records write.
std::vector<std::string> lines(const std::shared_ptr<zqArray_tag>& cell) {
    std::vector<std::string> out;
    for (zqSize i = 0; i < zqGetNumberOfElements(cell.get()); ++i) {
        const zqArray_tag* row = zqGetCell(cell.get(), i);
        const auto* u = static_cast<const zqChar*>(zqGetData(row));
        std::string s;
        for (zqSize k = 0; k < zqGetNumberOfElements(row); ++k) s.push_back(static_cast<char>(u[k]));
        out.push_back(s);
    }
    return out;
}

TEST(StackDataRecord, ListsConstructionCatchTableAndCallsInOrder) {
    StackData d(10, 20);
    // The keys go in as 7, then 2, and must come out sorted.
    d.catchTable[7] = -3;
    d.catchTable[2] = 5;
    d.runFunction(4, 99, 0.25);
    // The largest 64-bit value shows that nothing is narrowed on the way.
    d.runTask(1, 18446744073709551615ull, 1.5, nullptr);
    d.runCatch(7, 4294967295u, -2);
    std::shared_ptr<zqArray_tag> r = d.detachZqData();
    EXPECT_EQ(lines(r),
              (std::vector<std::string>{"StackData(10,20)", "catch(2)=5", "catch(7)=-3", "runFunction(4,99,0.25)",
                                        "runTask(1,18446744073709551615,1.5,null)", "runCatch(7,4294967295,-2)"}));
    EXPECT_EQ(d.detachZqData(), nullptr);
}

TEST(ProfilingDataRecord, ReadsTheTablesAndListsEveryCall) {
    const std::uint32_t ids[] = {3, 4}, companion[] = {30, 40}, mutexIds[] = {9};
    task_ids_T tasks{2, ids, companion};
    mutex_ids_T mutexes{1, mutexIds};
    ProfilingData p(true, 2, 3, true, 5, &tasks, &mutexes, false, 9, 10, false, 12);
    p.hasThirdIdentifier = true;
    std::uint64_t t = p.updateTimer(21);
    // The number of arguments picks the overload: six carry the third identifier, five do not. The
    // empty braces make a null sink.
    p.addProfilingDataPoint(1, 2, 3, t, -1.0, {});
    p.addProfilingDataPoint(1, 2, t, 0.5, {});
    p.finalizeSummaryMetrics();
    EXPECT_EQ(lines(p.detachZqData()),
              (std::vector<std::string>{"ProfilingData(1,2,3,1,5,tasks[2:3/30,4/40],mutexes[1:9],0,9,10,0,12)",
                                        "thirdIdentifier=1", "updateTimer(21)=42", "point(1,2,3,42,-1,null)",
                                        "point(1,2,42,0.5,null)", "finalizeSummaryMetrics()"}));
    // These tables exist but hold nothing, so they print as "tasks[0:]" and "mutexes[0:]"; "null"
    // is kept for a null table pointer.
    task_ids_T none;
    mutex_ids_T noMutex;
    ProfilingData empty(false, 0, 0, false, 0, &none, &noMutex, false, 0, 0, false, 0);
    EXPECT_EQ(lines(empty.detachZqData()).front(), "ProfilingData(0,0,0,0,0,tasks[0:],mutexes[0:],0,0,0,0,0)");
}

}  // namespace
