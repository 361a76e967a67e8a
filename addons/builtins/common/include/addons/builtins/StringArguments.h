#pragma once
// What every built-in function of the add-on libraries shares: the argument
// count checks, the readers of text arguments and the two message
// identifiers the readers throw. The readers are file-local in each library
// that includes this header.
//
//   void addons::someBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
//       checkArgumentCounts(nlhs, 0, nrhs, 2, 2);
//       fl::ustring id = getStringArgument(prhs[0], 1);
//       ...
//   }

#include <utility>

#include "Corvantis/String/StringArray.h"
#include "fl/ustring.h"
#include "foundation/core/except/Exception.h"
#include "resource_core/BaseMsgID.h"
#include "zq/zq.h"

namespace TRELVO::string {

class MissingNotSupported : public resource_core::BaseMsgID {
public:
    MissingNotSupported() : BaseMsgID("TRELVO:string", "MissingNotSupported") {}
};

class MustBeStringScalarOrCharacterVector : public resource_core::BaseMsgID {
public:
    MustBeStringScalarOrCharacterVector() : BaseMsgID("TRELVO:string", "MustBeStringScalarOrCharacterVector") {}
};

}  // namespace TRELVO::string

namespace addons {
namespace {

// Number of UTF-16 units and a pointer to them; the pointer refers into the
// host array (null when there are none).
using StringChars = std::pair<zqSize, const zqChar*>;

// Too many outputs, then too many inputs, then too few inputs raise the
// host's errors, before any argument is read.
inline void checkArgumentCounts(int nlhs, int maxOutputs, int nrhs, int minInputs, int maxInputs) {
    if (nlhs > maxOutputs) matrix::detail::error_maxlhs();
    if (nrhs > maxInputs) matrix::detail::error_maxrhs();
    if (nrhs < minInputs) matrix::detail::error_minrhs();
}

// The one element of a string scalar; more or fewer elements and the
// missing value are refused.
inline StringChars getStringScalarChars(const Corvantis::String::StringArrayView& view) {
    using foundation::core::except::throwMsgID;
    if (view.size() != 1) throwMsgID<TRELVO::string::MustBeStringScalarOrCharacterVector>();
    if (view.front().missing) throwMsgID<TRELVO::string::MissingNotSupported>();
    return {view.front().length, view.front().data};
}

inline bool isRowOrEmptyChar(const zqArray_tag* array) {
    if (zqGetNumberOfDimensions(array) != 2) return false;
    const zqSize* d = zqGetDimensions(array);
    return d[0] == 1 || (d[0] == 0 && d[1] == 0);
}

// A char row vector (or 0-by-0 char array), any char array when
// rowVectorOnly is 0, or a string scalar; anything else is refused.
inline StringChars getStringArgumentChars(const zqArray_tag* array, int rowVectorOnly) {
    if (array != nullptr && zqIsChar(array) && (rowVectorOnly == 0 || isRowOrEmptyChar(array)))
        return {zqGetNumberOfElements(array), static_cast<const zqChar*>(zqGetData(array))};
    if (array != nullptr && Corvantis::String::isString(array))
        return getStringScalarChars(Corvantis::String::getString(array));
    foundation::core::except::throwMsgID<TRELVO::string::MustBeStringScalarOrCharacterVector>();
}

inline fl::ustring getStringArgument(const zqArray_tag* array, int rowVectorOnly) {
    StringChars chars = getStringArgumentChars(array, rowVectorOnly);
    return chars.first == 0 ? fl::ustring() : fl::ustring(chars.second, chars.first);
}

}  // namespace
}  // namespace addons
