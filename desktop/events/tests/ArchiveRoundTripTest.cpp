#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Archives.h"
#include "Samples.h"
#include "builtins/VariableDisplayEvent.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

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

using builtins::VariableDisplayEvent;
using correction::SuggestionEvent;
using diagnostic::IssuedEnabledWarningEvent;
using diagnostic::IssuedWarningEvent;
using foundation::eventmgr::BaseEvent;

bool same(const IssuedWarningEvent& a, const IssuedWarningEvent& b) { return a == b; }
bool same(const SuggestionEvent& a, const SuggestionEvent& b) {
    return a.getSuggestion() == b.getSuggestion() &&
           a.getSuppressCommandLineOutputEnabled() == b.getSuppressCommandLineOutputEnabled();
}
bool same(const VariableDisplayEvent& a, const VariableDisplayEvent& b) { return a.getVariable() == b.getVariable(); }

// Events are saved as themselves and through BaseEvent pointers, which
// restore the dynamic type by the export key.
template <class T>
ClassCase eventCase(const char* name, std::shared_ptr<const T> sample) {
    return {name, [sample](Kind k) {
                const T back = load<T>(k, save(k, *sample));
                EXPECT_TRUE(same(back, *sample));
                std::unique_ptr<BaseEvent> viaBase = loadPointer<BaseEvent>(k, savePointer<BaseEvent>(k, sample.get()));
                ASSERT_TRUE(viaBase);
                ASSERT_EQ(typeid(*viaBase), typeid(T));
                EXPECT_TRUE(same(static_cast<const T&>(*viaBase), *sample));
                EXPECT_EQ(viaBase->sequence(), sample->sequence());
                EXPECT_EQ(viaBase->kind(), sample->kind());
            }};
}

template <class T, class... Args>
std::shared_ptr<const T> event(std::uint64_t sequence, Args&&... args) {
    auto e = std::make_shared<T>(std::forward<Args>(args)...);
    e->setSequence(sequence);
    return e;
}

IssuedWarningEvent::IDType requestId() {
    IssuedWarningEvent::IDType id;
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xf0 + i);
    return id;
}

diagnostic::Warning enabledSample() {
    diagnostic::Warning w = sampleWarning();
    w.setWasDisabled(false);
    return w;
}

std::vector<ClassCase> eventCases() {
    return {
        eventCase("IssuedWarningEvent", event<IssuedWarningEvent>(7, requestId(), sampleWarning())),
        eventCase("IssuedWarningEvent default", event<IssuedWarningEvent>(0)),
        eventCase("IssuedEnabledWarningEvent",
                  event<IssuedEnabledWarningEvent>(1ULL << 60, requestId(), enabledSample())),
        eventCase("IssuedEnabledWarningEvent default", event<IssuedEnabledWarningEvent>(0)),
        eventCase("SuggestionEvent", event<SuggestionEvent>(3, kOutsideBmp, true)),
        eventCase("SuggestionEvent default", event<SuggestionEvent>(0)),
        eventCase("VariableDisplayEvent", event<VariableDisplayEvent>(4, std::string(70000, 'x') + "<&>\xc3\xa9")),
        eventCase("VariableDisplayEvent default", event<VariableDisplayEvent>(0)),
    };
}

TEST(ArchiveRoundTrip, EveryEventComesBackInEveryArchiveKindAlsoThroughItsBase) {
    for (const ClassCase& c : eventCases()) {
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
