#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Archives.h"
#include "Samples.h"

namespace trelvo::lang::test {
namespace {

// One row per class: save a sample in the archive kind, load it back and
// compare.
struct ClassCase {
    const char* name;
    std::function<void(Kind)> roundTrip;
};

template <class T>
ClassCase valueCase(const char* name, T sample) {
    return {name, [sample](Kind k) {
                const T back = load<T>(k, save(k, sample));
                EXPECT_TRUE(back == sample);
            }};
}

std::vector<ClassCase> valueCases() {
    return {
        valueCase("PrintfArgument int32", PrintfArgument(PrintfArgument::Value(-5))),
        valueCase("PrintfArgument uint32", PrintfArgument(PrintfArgument::Value(4000000000u))),
        valueCase("PrintfArgument int64", PrintfArgument(PrintfArgument::Value(-(1L << 40)))),
        valueCase("PrintfArgument uint64", PrintfArgument(PrintfArgument::Value(18446744073709551615UL))),
        valueCase("PrintfArgument double", PrintfArgument(PrintfArgument::Value(0.1))),
        valueCase("PrintfArgument text", PrintfArgument(PrintfArgument::Value(kOutsideBmp))),
        valueCase("PrintfArgument empty text", PrintfArgument(PrintfArgument::Value(std::u16string()))),
        valueCase("StackFrame", StackFrame(kOutsideBmp, u"f<&>", 4294967295u)),
        valueCase("StackFrame default", StackFrame()),
        valueCase("StackFrame with a unit 0", StackFrame(std::u16string(u"a\0b", 3), u"", 1)),
        valueCase("Warning", sampleWarning()),
        valueCase("Warning default", diagnostic::Warning()),
    };
}

TEST(ArchiveRoundTrip, EveryValueTypeComesBackEqualInEveryArchiveKind) {
    for (const ClassCase& c : valueCases()) {
        for (Kind k : kAllKinds) {
            SCOPED_TRACE(std::string(c.name) + " / " + name(k));
            c.roundTrip(k);
        }
    }
}

TEST(ArchiveRoundTrip, AWarningTimeOfNaNSurvivesAsNaN) {
    diagnostic::Warning w = sampleWarning();
    w.setTime(std::nan(""));
    for (Kind k : {Kind::Binary, Kind::PolymorphicBinary}) {
        SCOPED_TRACE(name(k));
        EXPECT_TRUE(std::isnan(load<diagnostic::Warning>(k, save(k, w)).getTime()));
    }
}

}  // namespace
}  // namespace trelvo::lang::test
