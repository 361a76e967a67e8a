/*
 * Checks that warning values and events survive being saved and loaded, and that a stack frame is
 * stored as exact known bytes. Each sample becomes a named closure that does its own round trip,
 * and the tests run each closure against each archive kind. Events take two routes, as their own
 * class and through a BaseEvent pointer. NaN times have a separate test because equality cannot
 * confirm them.
 */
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

// The closure captures the sample by value, since it runs long after this call has returned.
template <class T>
ClassCase valueCase(const char* name, T sample) {
    return {name, [sample](Kind k) {
                const T back = load<T>(k, save(k, sample));
                EXPECT_TRUE(back == sample);
            }};
}

// The numbers are picked to expose narrowing: 4000000000 does not fit a signed 32-bit integer,
// -(1L << 40) needs more than 32 bits, and 0.1 has no exact binary form, so lost digits would
// show. The text with a unit 0 passes its length, because a plain literal would end at the zero.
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
            // Names the sample and the archive kind in a failure message, which would otherwise
            // point only to the shared closure.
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

// Also takes IssuedEnabledWarningEvent by base reference. The operator compares dynamic types, so
// a loaded event of the wrong class still fails.
bool same(const IssuedWarningEvent& a, const IssuedWarningEvent& b) { return a == b; }
// Compares only the event's own fields; sequence and kind are checked by the caller.
bool same(const SuggestionEvent& a, const SuggestionEvent& b) {
    return a.getSuggestion() == b.getSuggestion() &&
           a.getSuppressCommandLineOutputEnabled() == b.getSuppressCommandLineOutputEnabled();
}
bool same(const VariableDisplayEvent& a, const VariableDisplayEvent& b) { return a.getVariable() == b.getVariable(); }

// Events are saved as themselves and through BaseEvent pointers, which
// restore the dynamic type by the export key.
template <class T>
ClassCase eventCase(const char* name, std::shared_ptr<const T> sample) {
    // Capturing the shared pointer keeps the sample alive for as long as the closure exists.
    return {name, [sample](Kind k) {
                const T back = load<T>(k, save(k, *sample));
                EXPECT_TRUE(same(back, *sample));
                std::unique_ptr<BaseEvent> viaBase = loadPointer<BaseEvent>(k, savePointer<BaseEvent>(k, sample.get()));
                // A fatal assertion, because the next line dereferences the pointer. It leaves
                // only this closure, so the remaining cases still run.
                ASSERT_TRUE(viaBase);
                // Must hold before the static_cast below, which would be undefined for an object
                // of another class.
                ASSERT_EQ(typeid(*viaBase), typeid(T));
                EXPECT_TRUE(same(static_cast<const T&>(*viaBase), *sample));
                // The base fields need their own checks, as same() does not look at them.
                EXPECT_EQ(viaBase->sequence(), sample->sequence());
                EXPECT_EQ(viaBase->kind(), sample->kind());
            }};
}

template <class T, class... Args>
std::shared_ptr<const T> event(std::uint64_t sequence, Args&&... args) {
    // Built as non-const so that the sequence can be set, then returned as a pointer to const.
    auto e = std::make_shared<T>(std::forward<Args>(args)...);
    e->setSequence(sequence);
    return e;
}

IssuedWarningEvent::IDType requestId() {
    IssuedWarningEvent::IDType id;
    // Neighbouring bytes differ (0xf0, 0xf1, 0xf2 and so on), so a shifted or swapped id would not
    // compare equal.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xf0 + i);
    return id;
}

diagnostic::Warning enabledSample() {
    diagnostic::Warning w = sampleWarning();
    // IssuedEnabledWarningEvent requires wasDisabled=false and checks it on construction, so the
    // flag is cleared first.
    w.setWasDisabled(false);
    return w;
}

// The sequence 1ULL << 60 needs more than 32 bits. The long variable text passes 65535 characters
// and ends in markup characters, which XML must escape, and a two-byte UTF-8 letter. The default
// events cover empty fields.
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
    // Only binary kinds are used, since they store the bytes of the double and do not have to
    // parse NaN from text.
    for (Kind k : {Kind::Binary, Kind::PolymorphicBinary}) {
        SCOPED_TRACE(name(k));
        // Tested with isnan, because NaN never equals itself and a comparison of the warnings
        // would fail.
        EXPECT_TRUE(std::isnan(load<diagnostic::Warning>(k, save(k, w)).getTime()));
    }
}

// What typed archives store for 16-bit strings, as the library has always
// written it: the vector of units (count, then the units; text and xml with
// the item version and one "item" each), inside the field. The binary bytes
// are those of a little-endian host.
TEST(ArchiveBytes, SixteenBitStringsAreStoredAsTheirUnitVectors) {
    // The emoji takes two units, 0xD83D and 0xDE00, or 55357 and 56832 in decimal. With the letter
    // and the final zero that makes the length of 4, which must be given so that the zero is kept.
    const StackFrame frame(std::u16string(u"a\U0001F600\0", 4), u"", 7);
    struct Case {
        Kind kind;
        std::string bytes;
    };
    // In the text row, "4 0 97 55357 56832 0" is the count, the item version and the four units of
    // the file; "0 0" is the empty name and 7 the line. The binary row states its length of 82
    // because the data contains zero bytes, where a plain literal would end.
    const Case cases[] = {
        {Kind::Text, "22 serialization::archive 19 1 1\n0 0 0 4 0 97 55357 56832 0 0 0 7\n"},
        {Kind::Xml, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="19">
<object class_id="0" tracking_level="1" version="1" object_id="_0">
	<file class_id="1" tracking_level="0" version="0">
		<count>4</count>
		<item_version>0</item_version>
		<item>97</item>
		<item>55357</item>
		<item>56832</item>
		<item>0</item>
	</file>
	<name>
		<count>0</count>
		<item_version>0</item_version>
	</name>
	<line>7</line>
</object>
</boost_serialization>

)"},
        {Kind::Binary, std::string("\x16\x00\x00\x00\x00\x00\x00\x00\x73\x65\x72\x69\x61\x6c\x69\x7a"
                                   "\x61\x74\x69\x6f\x6e\x3a\x3a\x61\x72\x63\x68\x69\x76\x65\x13\x00"
                                   "\x04\x08\x04\x08\x01\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00"
                                   "\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x61\x00"
                                   "\x3d\xd8\x00\xde\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x07\x00"
                                   "\x00\x00",
                                   82)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(name(c.kind));
        // Only the saved form is compared here; loading is covered by the round trips above.
        const std::string saved = save(c.kind, frame);
        EXPECT_EQ(saved, c.bytes);
    }
}

}  // namespace
}  // namespace trelvo::lang::test
