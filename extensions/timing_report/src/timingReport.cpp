// The timingReport extension function: builds the profiling library's
// execution-time record from the scalar settings, hands it every sample and
// returns the record's result (or, in destroy mode, a confirmation).
// Every input is checked for its element size and count before any of its
// data is read.

#include <cstring>
#include <limits>

#include "loop_profiling/ProfilingData.h"
#include "zov/zov.h"

namespace {

constexpr int kInputs = 17;

// Inputs, numbered from 0.
enum Input {
    Ids,
    Timers,
    SecondIds,
    ThirdIds,
    Destroy,
    // An entry named Arg plus a number is passed on as that argument of the ProfilingData
    // constructor: Arg9 is position 5 here, input 6 in error texts, and constructor argument 9.
    Arg9,
    Arg2,
    Arg1,
    Arg3,
    TablesOn,
    Arg5,
    TaskTable,
    TaskCompanion,
    MutexTable,
    Arg10,
    Values,
    Arg12
};

// Copies the bytes out, so the data needs no particular alignment. The caller must already have
// checked that the elements are sizeof(T) wide and that index is below their count.
template <class T>
T element(const zqArray_tag* array, zqSize index) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(zqGetData(array)) + index * sizeof(T), sizeof(T));
    return v;
}

// Compares the storage size, not the exact class: an int32 or single array passes where 4 bytes
// are asked for. A null pointer is turned away before the array is queried.
bool holdsElementsOf(const zqArray_tag* array, zqSize size) {
    if (array == nullptr || zqIsSparse(array) || zqIsComplex(array)) return false;
    zqClassID c = zqGetClassID(array);
    return (zqIsNumeric(array) || c == zqLOGICAL_CLASS || c == zqCHAR_CLASS) && zqGetElementSize(array) == size;
}

[[noreturn]] void refuse(const char* what, int input) { zovErrMsgIdAndTxt("", "%s %d", what, input + 1); }

void checkClass(const zqArray_tag* in[], int i, zqSize size) {
    if (!holdsElementsOf(in[i], size)) refuse("Wrong class of input", i);
}

// Longer arrays pass; addSamples stops at the number of timers.
void checkAtLeast(const zqArray_tag* in[], int i, zqSize count) {
    if (zqGetNumberOfElements(in[i]) < count) refuse("Too few elements in input", i);
}

void checkScalar(const zqArray_tag* in[], int i) {
    if (zqIsEmpty(in[i])) refuse("Empty input", i);
}

// The timer count sets the length the other sample arrays must reach. Classes are checked before
// counts, so an array wrong in both ways is reported for its class.
void checkInputs(const zqArray_tag* in[]) {
    const zqSize n = zqGetNumberOfElements(in[Timers]);
    checkClass(in, Ids, 4);
    checkClass(in, Timers, 8);
    checkClass(in, SecondIds, 4);
    // An empty array of whatever class means that there are no third identifiers.
    if (!zqIsEmpty(in[ThirdIds])) checkClass(in, ThirdIds, 4);
    checkClass(in, Destroy, 8);
    checkClass(in, Arg9, 4);
    checkClass(in, Arg2, 8);
    checkClass(in, Arg1, 1);
    checkClass(in, Arg3, 4);
    checkClass(in, TablesOn, 4);
    checkClass(in, Arg5, 8);
    checkClass(in, Arg10, 8);
    if (!zqIsEmpty(in[Values])) checkClass(in, Values, 8);
    checkAtLeast(in, Ids, n);
    checkAtLeast(in, SecondIds, n);
    if (!zqIsEmpty(in[ThirdIds])) checkAtLeast(in, ThirdIds, n);
    if (!zqIsEmpty(in[Values])) checkAtLeast(in, Values, n);
    for (int i : {Destroy, Arg9, Arg2, Arg1, Arg3, TablesOn, Arg5, Arg10}) checkScalar(in, i);
    // The switch can be read here because its class and emptiness were checked above.
    if (element<std::int32_t>(in[TablesOn], 0) == 0) return;
    // The tables and input 17 count only when input 10 turns them on.
    checkClass(in, TaskTable, 4);
    checkClass(in, TaskCompanion, 4);
    checkClass(in, MutexTable, 4);
    checkClass(in, Arg12, 8);
    // zovFunction narrows this count to 32 bits; without the limit, 2^32 + 1 entries would be
    // announced as 1.
    if (zqGetNumberOfElements(in[TaskTable]) > std::numeric_limits<std::uint32_t>::max())
        refuse("Too many elements in input", TaskTable);
    if (zqGetNumberOfElements(in[MutexTable]) > std::numeric_limits<std::uint32_t>::max())
        refuse("Too many elements in input", MutexTable);
    checkAtLeast(in, TaskCompanion, zqGetNumberOfElements(in[TaskTable]));
    checkScalar(in, Arg12);
}

void addSamples(ProfilingData& record, const zqArray_tag* in[]) {
    const bool third = !zqIsEmpty(in[ThirdIds]);
    const bool values = !zqIsEmpty(in[Values]);
    for (zqSize i = 0; i < zqGetNumberOfElements(in[Timers]); ++i) {
        // Called once per sample in input order; its result, not the raw timer, goes into the data
        // point.
        std::uint64_t time = record.updateTimer(element<std::uint64_t>(in[Timers], i));
        double value = values ? element<double>(in[Values], i) : -1.0;
        std::uint32_t id = element<std::uint32_t>(in[Ids], i);
        std::uint32_t second = element<std::uint32_t>(in[SecondIds], i);
        if (third)
            record.addProfilingDataPoint(id, second, element<std::uint32_t>(in[ThirdIds], i), time, value, {});
        else
            record.addProfilingDataPoint(id, second, time, value, {});
    }
}

}  // namespace

ZOV_EXPORT void zovfilerequiredapiversion(std::uint32_t* release, std::uint32_t* apiVersion) {
    zovWriteVersions(release, apiVersion);
}

ZOV_EXPORT void zovFunction(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* in[]) {
    // Comes first because the later checks index in[] up to position 16.
    if (nrhs != kInputs) zovErrMsgTxt("Seventeen input arguments required.");
    if (nlhs != 1) zovErrMsgTxt("One output argument required.");
    checkInputs(in);

    const bool tablesOn = element<std::int32_t>(in[TablesOn], 0) != 0;
    // Both tables point into the input arrays without owning the data. They are declared before
    // record, so they outlive it.
    task_ids_T tasks;
    mutex_ids_T mutexes;
    if (tablesOn) {
        tasks.count = static_cast<std::uint32_t>(zqGetNumberOfElements(in[TaskTable]));
        tasks.ids = zqGetData(in[TaskTable]);
        tasks.companion = zqGetData(in[TaskCompanion]);
        mutexes.count = static_cast<std::uint32_t>(zqGetNumberOfElements(in[MutexTable]));
        mutexes.ids = zqGetData(in[MutexTable]);
    }
    // Argument 8 says whether values were given, by the same test addSamples uses. Input 17 is
    // read only with the tables on, because checkInputs leaves it unchecked otherwise.
    ProfilingData record(element<std::uint8_t>(in[Arg1], 0) != 0, element<std::uint64_t>(in[Arg2], 0),
                         element<std::uint32_t>(in[Arg3], 0), tablesOn, element<std::uint64_t>(in[Arg5], 0), &tasks,
                         &mutexes, !zqIsEmpty(in[Values]), element<std::uint32_t>(in[Arg9], 0),
                         element<std::uint64_t>(in[Arg10], 0), false,
                         tablesOn ? element<std::uint64_t>(in[Arg12], 0) : 0);
    // Set before the first point is added, and by the same test that picks the overload in
    // addSamples.
    record.hasThirdIdentifier = !zqIsEmpty(in[ThirdIds]);
    addSamples(record, in);

    // The samples have been added by now. A flag above zero, even 0.5, skips finalizing; zero,
    // negative values and NaN lead to the report.
    if (element<double>(in[Destroy], 0) > 0) {
        plhs[0] = zqCreateString("Done destroy");
        return;
    }
    record.finalizeSummaryMetrics();
    std::shared_ptr<zqArray_tag> detached = record.detachZqData();
    // The caller gets its own copy, as detached gives up its reference on return.
    plhs[0] = zqDuplicateArray(detached.get());
}
