#pragma once
// Sample objects the tests save, load and compare.

#include <string>

#include "trelvo/lang/PrintfArgument.h"
#include "trelvo/lang/StackFrame.h"
#include "trelvo/lang/diagnostic/Warning.h"

namespace trelvo::lang::test {

// A text with a character outside the basic multilingual plane (a surrogate
// pair) and xml's special characters.
inline const std::u16string kOutsideBmp = u"x\U0001F600<&>\u00e9";

inline diagnostic::Warning sampleWarning() {
    return diagnostic::Warning(
        "TRELVO:demo:Sample", u"%d of %s",
        {PrintfArgument(PrintfArgument::Value(3)), PrintfArgument(PrintfArgument::Value(kOutsideBmp))}, u"3 of x",
        {StackFrame(u"/a/b.m", u"b", 12), StackFrame(kOutsideBmp, u"c", 0)}, true, 739312.5);
}

}  // namespace trelvo::lang::test
