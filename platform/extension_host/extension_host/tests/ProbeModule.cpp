// The first input's value picks how the call ends: 0 returns its input as
// the output, 1 raises a host error, 2 throws a message-identified
// exception, 3 a standard one, 4 a host error after setting the output.

#include <stdexcept>

#include "foundation/core/except/IMsgIDException.h"
#include "zov/zov.h"

namespace {

class ProbeError : public foundation::core::except::IMsgIDException, public std::exception {
public:
    std::string GetID() const override { return "probe:area:Failed"; }
    const char* what() const noexcept override { return "probe failed"; }
    fl::ustring GetUnicodeMessageTxt() const override { return u"Probe \u00e9chou\u00e9"; }
};

}  // namespace

ZOV_EXPORT void zovfilerequiredapiversion(std::uint32_t* release, std::uint32_t* apiVersion) {
    zovWriteVersions(release, apiVersion);
}

ZOV_EXPORT void zovFunction(int, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
    double mode = nrhs > 0 && zqGetPr(prhs[0]) != nullptr ? zqGetPr(prhs[0])[0] : 0;
    if (mode == 1) zovErrMsgIdAndTxt("probe:host", "code %d", 7);
    if (mode == 2) throw ProbeError();
    if (mode == 3) throw std::out_of_range("index 3");
    plhs[0] = nrhs > 0 ? zqDuplicateArray(prhs[0]) : zqCreateDoubleScalar(0);
    if (mode == 4) zovErrMsgTxt("after the output");
}

// Built-in functions as the language's function table finds them: each
// answers with its input count, the owning one after replacing its slot.
namespace probe {
void countInputs(int, zqArray_tag* plhs[], int nrhs, const zqArray_tag*[]) { plhs[0] = zqCreateDoubleScalar(nrhs); }
namespace nested {
void countInputsOwning(int, matrix::unique_zqarray_ptr plhs[], int nrhs, const zqArray_tag*[]) {
    plhs[0].reset(zqCreateDoubleScalar(nrhs + 100));
    if (nrhs == 3) zovErrMsgIdAndTxt("probe:host", "after the output");
}
}  // namespace nested
}  // namespace probe
