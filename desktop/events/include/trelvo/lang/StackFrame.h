#pragma once
// One frame of the language's call stack when a warning was issued: file,
// function name and line. A Stack is the frames in the caller's order; the
// library never reorders it. Serializable in the eight archive kinds (fields
// "file", "name", "line"; export key "trelvo::lang::StackFrame", class
// version 1).
//
//   trelvo::lang::Stack stack{{u"/home/user/a.m", u"a", 12}};
//   matrix::unique_zqarray_ptr s = trelvo::lang::stackToZqArray(stack);   // 1-by-1 struct

#include <string>
#include <vector>

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

#include "trelvo/lang/SerializeExplicit.h"
#include "zq/zq.h"

namespace trelvo::lang {

class StackFrame {
public:
    // Empty texts, line 0.
    StackFrame() = default;
    StackFrame(std::u16string file, std::u16string name, unsigned int line)
        : file_(std::move(file)), name_(std::move(name)), line_(line) {}

    const std::u16string& getFile() const { return file_; }
    const std::u16string& getName() const { return name_; }
    unsigned int getLine() const { return line_; }

    bool operator==(const StackFrame& other) const;
    bool operator!=(const StackFrame& other) const { return !(*this == other); }
    // By line, then name, then file.
    bool operator<(const StackFrame& other) const;

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

private:
    std::u16string file_;
    std::u16string name_;
    unsigned int line_ = 0;
};

using Stack = std::vector<StackFrame>;

// An N-by-1 struct array with the fields "file", "name" (char rows) and
// "line" (a double); 0-by-1 for an empty stack. Host failures propagate after
// the partial array is released.
matrix::unique_zqarray_ptr stackToZqArray(const Stack& stack);

// One frame per element, in storage order; "line" is truncated toward zero
// into 0 .. 4294967295 (NaN gives 0). Fatal assertions: a null array ("pStackStructArray
// != nullptr"), not a struct ("pStackStructArray must be a struct array."), a
// missing field ("pStackStructArray is missing a 'file' field.", 'name',
// 'line'). Other fields are ignored.
Stack zqArrayToStack(const zqArray_tag* pStackStructArray);

}  // namespace trelvo::lang

BOOST_CLASS_VERSION(trelvo::lang::StackFrame, 1)
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::StackFrame, "trelvo::lang::StackFrame")
