/*
 * Compares, orders and archives stack frames, and converts a whole stack to and from a struct
 * array with the fields file, name and line. Line numbers travel as doubles in the array and as
 * unsigned integers in a frame, so the way back clamps them through toLine().
 */
#include "ArchiveSupport.h"

#include "trelvo/lang/StackFrame.h"

#include <cmath>
#include <limits>

#include "foundation/core/diag/terminate.h"
#include "zq/zq_values.h"

BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::StackFrame)

namespace trelvo::lang {

namespace {

// Fractions are cut off, so 12.9 gives 12 and 0.5 gives 0. Values of 2^32 or more give 4294967295.
// Both limits come before the cast, because converting an out-of-range double to an unsigned
// integer is undefined.
unsigned int toLine(double value) {
    if (!(value > 0)) return 0;  // negative and NaN
    if (value >= 4294967296.0) return std::numeric_limits<unsigned int>::max();
    return static_cast<unsigned int>(value);
}

}  // namespace

bool StackFrame::operator==(const StackFrame& other) const {
    return line_ == other.line_ && name_ == other.name_ && file_ == other.file_;
}

bool StackFrame::operator<(const StackFrame& other) const {
    // Frames sort by line, then name, then file.
    if (line_ != other.line_) return line_ < other.line_;
    if (int c = name_.compare(other.name_)) return c < 0;
    return file_.compare(other.file_) < 0;
}

template <class Archive>
void StackFrame::serializeImpl(Archive& ar, unsigned int version) {
    using boost::serialization::make_nvp;
    ar& make_nvp("file", file_);
    ar& make_nvp("name", name_);
    ar& make_nvp("line", line_);
    archive::checkVersion(version);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(StackFrame)

matrix::unique_zqarray_ptr stackToZqArray(const Stack& stack) {
    static const char* const kFields[] = {"file", "name", "line"};
    // The result is a column, so an empty stack yields a 0x1 struct array.
    const zqSize dims[2] = {stack.size(), 1};
    matrix::unique_zqarray_ptr result(matrix::detail::do_create_struct(2, dims, 3, kFields));
    for (std::size_t i = 0; i < stack.size(); ++i) {
        const StackFrame& f = stack[i];
        // release() gives up ownership, so the new string is not destroyed here while the struct
        // refers to it.
        zqSetField(result.get(), i, "file", matrix::create(f.getFile().data(), f.getFile().size()).release());
        zqSetField(result.get(), i, "name", matrix::create(f.getName().data(), f.getName().size()).release());
        zqSetField(result.get(), i, "line", zqCreateDoubleScalar(static_cast<double>(f.getLine())));
    }
    return result;
}

Stack zqArrayToStack(const zqArray_tag* pStackStructArray) {
    // The order matters: null is ruled out before the type is asked for, and the type before the
    // fields are looked up.
    FL_DIAG_ASSERT_MSG(pStackStructArray != nullptr, "pStackStructArray != nullptr");
    FL_DIAG_ASSERT_MSG(zqIsStruct(pStackStructArray), "pStackStructArray must be a struct array.");
    FL_DIAG_ASSERT_MSG(zqGetFieldNumber(pStackStructArray, "file") >= 0,
                       "pStackStructArray is missing a 'file' field.");
    FL_DIAG_ASSERT_MSG(zqGetFieldNumber(pStackStructArray, "name") >= 0,
                       "pStackStructArray is missing a 'name' field.");
    FL_DIAG_ASSERT_MSG(zqGetFieldNumber(pStackStructArray, "line") >= 0,
                       "pStackStructArray is missing a 'line' field.");
    // Counts all elements, so the array's shape does not matter.
    const zqSize n = zqGetNumberOfElements(pStackStructArray);
    Stack stack;
    stack.reserve(n);
    for (zqSize i = 0; i < n; ++i) {
        StackFrame frame(matrix::get_ustring(zqGetField(pStackStructArray, i, "file")),
                         matrix::get_ustring(zqGetField(pStackStructArray, i, "name")),
                         toLine(zqGetScalar(zqGetField(pStackStructArray, i, "line"))));
        stack.push_back(std::move(frame));
    }
    return stack;
}

}  // namespace trelvo::lang
