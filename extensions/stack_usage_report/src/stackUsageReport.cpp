// The stackUsageReport extension function: routes raw stack-usage samples
// into the profiling library's stack record and returns the record's result.
// Every input is checked for its element size and count before any of its
// data is read.

#include <cstring>

#include "loop_profiling/StackData.h"
#include "zov/zov.h"

namespace {

constexpr int kInputs = 9;

// Inputs, numbered from 0.
enum Input { Bound, Second, Ids, Values, Times, Tasks, Functions, CatchIds, CatchSettings };

// Data read in the element type the function assumes; the caller has made
// sure the array holds index + 1 elements of that size.
template <class T>
T element(const zqArray_tag* array, zqSize index) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(zqGetData(array)) + index * sizeof(T), sizeof(T));
    return v;
}

bool holdsElementsOf(const zqArray_tag* array, zqSize size) {
    if (array == nullptr || zqIsSparse(array) || zqIsComplex(array)) return false;
    zqClassID c = zqGetClassID(array);
    return (zqIsNumeric(array) || c == zqLOGICAL_CLASS || c == zqCHAR_CLASS) && zqGetElementSize(array) == size;
}

void checkCounts(int nlhs, int nrhs, const zqArray_tag* in[]) {
    if (nrhs != kInputs) zovErrMsgTxt("Wrong number of inputs");
    if (nlhs != 1) zovErrMsgTxt("Wrong number of outputs");
    zqSize samples = zqGetNumberOfElements(in[Ids]);
    if (zqGetNumberOfElements(in[Values]) != samples) zovErrMsgTxt("Wrong number of samples");
    if (zqGetNumberOfElements(in[Times]) != samples) zovErrMsgTxt("Wrong number of samples");
    if (zqGetNumberOfElements(in[CatchSettings]) != zqGetNumberOfElements(in[CatchIds]))
        zovErrMsgTxt("Wrong number of catch setting");
}

// The element size each input is read in, then the scalars' emptiness.
void checkClasses(const zqArray_tag* in[]) {
    static const zqSize sizes[kInputs] = {4, 4, 4, 8, 8, 4, 4, 4, 4};
    for (int i = 0; i < kInputs; ++i)
        if (!holdsElementsOf(in[i], sizes[i])) zovErrMsgIdAndTxt("", "Wrong class of input %d", i + 1);
    if (zqIsEmpty(in[Bound])) zovErrMsgTxt("Empty input 1");
    if (zqIsEmpty(in[Second])) zovErrMsgTxt("Empty input 2");
}

bool listed(const zqArray_tag* list, std::uint32_t key) {
    for (zqSize i = 0; i < zqGetNumberOfElements(list); ++i)
        if (element<std::uint32_t>(list, i) == key) return true;
    return false;
}

void routeSample(StackData& record, const zqArray_tag* in[], zqSize j, std::uint32_t bound) {
    std::uint32_t id = element<std::uint32_t>(in[Ids], j);
    std::uint32_t key = id > bound ? ~id : id;
    std::uint64_t value = element<std::uint64_t>(in[Values], j);
    double time = element<double>(in[Times], j);
    if (listed(in[Tasks], key))
        record.runTask(id, value, time, nullptr);
    else if (listed(in[Functions], key))
        record.runFunction(id, value, time);
    else if (listed(in[CatchIds], key))
        record.runCatch(id, static_cast<std::uint32_t>(value), time);
}

}  // namespace

ZOV_EXPORT void zovfilerequiredapiversion(std::uint32_t* release, std::uint32_t* apiVersion) {
    zovWriteVersions(release, apiVersion);
}

ZOV_EXPORT void zovFunction(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
    checkCounts(nlhs, nrhs, prhs);
    checkClasses(prhs);
    std::uint32_t bound = element<std::uint32_t>(prhs[Bound], 0);
    StackData record(bound, element<std::uint32_t>(prhs[Second], 0));
    for (zqSize i = 0; i < zqGetNumberOfElements(prhs[CatchIds]); ++i)
        record.catchTable[element<std::uint32_t>(prhs[CatchIds], i)] = element<std::int32_t>(prhs[CatchSettings], i);
    for (zqSize j = 0; j < zqGetNumberOfElements(prhs[Ids]); ++j) routeSample(record, prhs, j, bound);
    std::shared_ptr<zqArray_tag> detached = record.detachZqData();
    plhs[0] = zqDuplicateArray(detached.get());
}
