/*
 * Gives the library's loaders damaged or forged archives and checks that they throw. Forged bytes
 * come from helper types that write the fields of a library class with one thing wrong, such as
 * the version, a count, a variant index or the text encoding; they are saved normally and then
 * loaded as the real class. Other tests cut or edit the bytes of a well-formed archive.
 * expectRefused checks for an exact library message or a Boost exception, while the cut, count and
 * encoding tests accept any exception.
 */
#include <gtest/gtest.h>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/string.hpp>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "ArchiveSupport.h"
#include "Archives.h"
#include "Samples.h"
#include "builtins/VariableDisplayEvent.h"
#include "foundation/core/diag/terminate.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace trelvo::lang::test {

// Writes T's own fields under class version V, to forge archives of
// versions the library never writes.
template <class T, int V>
struct Forged : T {
    using T::T;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // Passes 1 whatever version Boost hands in, so the fields are laid out as in a current
        // archive. Only the class version stored beside them, V from the specialization below, is
        // wrong.
        T::serializeImpl(ar, 1);
    }
};

// A string field whose vector claims count units and holds none.
struct LyingUnits {
    std::size_t count;
    template <class Archive>
    void save(Archive& ar, const unsigned int) const {
        using Optimized =
            typename boost::serialization::use_array_optimization<Archive>::template apply<unsigned short>::type;
        // Follows the layout Boost uses for a vector: the count, then an item version, then the
        // elements, which are left out here.
        const boost::serialization::collection_size_type c(count);
        ar << boost::serialization::make_nvp("count", c);
        // Archives that store the vector as one block, as binary does for unsigned short, have no
        // item version. Writing one there would give the reader bytes that it takes for elements.
        if (!Optimized::value) {
            const boost::serialization::item_version_type v(0);
            ar << boost::serialization::make_nvp("item_version", v);
        }
    }
    template <class Archive>
    void load(Archive&, const unsigned int) {}
    BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// A string field of a polymorphic archive holding raw bytes.
struct RawText {
    std::string bytes;
    // This non-template overload is preferred to the template below for a polymorphic_oarchive, so
    // the bytes go out as an ordinary string with no encoding check on the way.
    void serialize(boost::archive::polymorphic_oarchive& ar, const unsigned int) { ar << bytes; }
    // Typed archives store strings as units; only polymorphic ones are forged.
    template <class Archive>
    void serialize(Archive&, const unsigned int) {}
};

// A stack frame whose file is forged.
template <class File>
struct ForgedFrame {
    // Only this field is forged. The name and line keep ordinary values, so they give the load no
    // other reason to fail.
    File file;
    std::u16string name = u"n";
    unsigned int line = 1;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        using boost::serialization::make_nvp;
        ar& make_nvp("file", file);
        ar& make_nvp("name", name);
        ar& make_nvp("line", line);
    }
};

// A printf argument whose variant names an alternative past the six.
struct ForgedArgument {
    // Valid indices run from 0 to 5, so 6 is the first one past the end.
    int which = 6;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar& boost::serialization::make_nvp("which", which);
        // A value follows the index, so the archive does not simply run out of data and the
        // refusal has to come from the index.
        double value = 1;
        ar& boost::serialization::make_nvp("value", value);
    }
};

// A printf argument around the forged variant.
struct ForgedPrintfArgument {
    ForgedArgument value;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        ar& boost::serialization::make_nvp("value", value);
    }
};

}  // namespace trelvo::lang::test

namespace boost::serialization {
// A partial specialization, because BOOST_CLASS_VERSION names one concrete type and this must
// cover each T and V. It has to be visible before a Forged object is first saved, or Boost would
// record the default version 0 for it.
template <class T, int V>
struct version<trelvo::lang::test::Forged<T, V>> {
    typedef mpl::int_<V> type;
    typedef mpl::integral_c_tag tag;
    BOOST_STATIC_CONSTANT(int, value = V);
};
// Version 1 is the one the library expects of a StackFrame, so a ForgedFrame is not turned away
// for its version.
template <class F>
struct version<trelvo::lang::test::ForgedFrame<F>> {
    typedef mpl::int_<1> type;
    typedef mpl::integral_c_tag tag;
    BOOST_STATIC_CONSTANT(int, value = 1);
};
}  // namespace boost::serialization
// The outer type carries the version that PrintfArgument expects. With another number the load
// could fail on the version and hide whether the index was checked.
BOOST_CLASS_VERSION(trelvo::lang::test::ForgedArgument, 0)
BOOST_CLASS_VERSION(trelvo::lang::test::ForgedPrintfArgument, 1)

namespace trelvo::lang::test {
namespace {

using builtins::VariableDisplayEvent;
using correction::SuggestionEvent;
using diagnostic::IssuedEnabledWarningEvent;
using diagnostic::IssuedWarningEvent;
using diagnostic::Warning;
using foundation::eventmgr::BaseEvent;

// What a load must throw: the text of a library error, or any
// boost::archive::archive_exception (text empty).
template <class T>
void expectRefused(Kind k, const std::string& bytes, const std::string& text) {
    try {
        load<T>(k, bytes);
        // Reached only if load returned, meaning that the bad archive was accepted.
        ADD_FAILURE() << "loaded";
    } catch (const ArchiveError& e) {
        // The library's message must match exactly. A caller that passes an empty text is
        // therefore asking for a Boost exception, since a library error with a message would fail
        // here.
        EXPECT_EQ(e.what(), text);
    } catch (const boost::archive::archive_exception& e) {
        // A Boost exception passes only when no library text was expected. Exceptions of other
        // types leave this function and fail the test through gtest.
        EXPECT_EQ(text, "") << e.what();
    }
}

// sampleWarning is marked as disabled, and the IssuedEnabledWarningEvent constructor does not
// accept that while termination is switched on.
Warning enabledSample() {
    Warning w = sampleWarning();
    w.setWasDisabled(false);
    return w;
}

// Hides the event type behind std::function, so classes with unrelated constructors can share one
// table. The first two functions produce forged bytes for a kind, and refuse loads them.
struct VersionCase {
    const char* name;
    std::function<std::string(Kind)> version0;
    std::function<std::string(Kind)> version2;
    std::function<void(Kind, const std::string&, const std::string&)> refuse;
    std::string text0;
    std::string text2;
};

// The arguments are captured by value because the lambdas run later, once per kind. Both savers
// use Forged<T, V>, but the check loads plain T, so the library's own reader meets the wrong
// version.
template <class T, class... Args>
VersionCase versionCase(const char* name, std::string text0, std::string text2, Args... args) {
    return {name,
            [=](Kind k) { return save(k, Forged<T, 0>(args...)); },
            [=](Kind k) { return save(k, Forged<T, 2>(args...)); },
            [](Kind k, const std::string& bytes, const std::string& text) { expectRefused<T>(k, bytes, text); },
            std::move(text0),
            std::move(text2)};
}

TEST(BadInput, ClassVersionsZeroAndTwoAreRefusedInEveryArchiveKind) {
    // Boost loads a newer class version without complaint, so the check
    // after the fields refuses both.
    const std::string v0 = "version (expected 1): 0";
    const std::string v2 = "version (expected 1): 2";
    const VersionCase cases[] = {
        versionCase<PrintfArgument>("PrintfArgument", v0, v2, PrintfArgument::Value(3)),
        versionCase<StackFrame>("StackFrame", v0, v2, std::u16string(u"f"), std::u16string(u"n"), 2u),
        versionCase<Warning>("Warning", v0, v2),
        versionCase<IssuedWarningEvent>("IssuedWarningEvent", v0, v2),
        versionCase<IssuedEnabledWarningEvent>("IssuedEnabledWarningEvent", v0, v2),
        versionCase<SuggestionEvent>("SuggestionEvent", v0, v2),
        versionCase<VariableDisplayEvent>("VariableDisplayEvent",
                                          "If no new versions have been added, VERSION should be 1.",
                                          "If no new versions have been added, VERSION should be 1.", std::string("v")),
    };
    // Seven classes in six kinds with two versions each make 84 refused loads.
    for (const VersionCase& c : cases) {
        for (Kind k : kAllKinds) {
            SCOPED_TRACE(std::string(c.name) + " / " + name(k));
            c.refuse(k, c.version0(k), c.text0);
            c.refuse(k, c.version2(k), c.text2);
        }
    }
}

// Where an archive may be cut so that a field is missing: every byte of a
// binary one, before every token of a text one, before every tag of an xml
// one.
std::vector<std::size_t> cuts(Kind k, const std::string& bytes) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool text = k == Kind::Text || k == Kind::PolymorphicText;
        const bool xml = k == Kind::Xml || k == Kind::PolymorphicXml;
        // A cut at i keeps the bytes before i. In text, "22 abc" is cut at 2, which leaves "22"
        // and drops the token after the space. In xml, "<a>1</a>" is cut at 0 and 4. In binary
        // every index qualifies. The full length is never returned, so a cut archive is always
        // shorter than the original.
        if (text ? std::isspace(static_cast<unsigned char>(bytes[i])) != 0 : !xml || bytes[i] == '<') out.push_back(i);
    }
    // The text archive's trailing newline and the xml root's closing tag
    // are not fields.
    if (!out.empty() && (k == Kind::Text || k == Kind::PolymorphicText)) out.pop_back();
    return out;
}

// Boost's text reader does not notice a string cut between its length and
// its bytes, so a string that ends the archive (lastText) is not cut there.
template <class T>
void expectEveryCutRefused(const char* what, const T& sample, const std::string& lastText = "") {
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(std::string(what) + " / " + name(k));
        const std::string bytes = save(k, sample);
        const bool xml = k == Kind::Xml || k == Kind::PolymorphicXml;
        // In xml, a cut at or after the object's closing tag loses no field, so testing stops
        // there. The other kinds use the full size, which no cut reaches.
        const std::size_t end = xml ? bytes.rfind("</object>") : bytes.size();
        for (std::size_t cut : cuts(k, bytes)) {
            // Leaving the loop is enough because cuts returns its positions in ascending order.
            if (cut >= end) break;
            // With lastText "abc", a text archive ends in "3 abc" and a newline. The cut before
            // "abc" leaves exactly that tail after the space and is skipped, while the cut before
            // "3" is still tested. Binary and xml archives do not end this way, so nothing is
            // skipped for them. cut + 1 is at most the size, which compare accepts.
            if (!lastText.empty() && bytes.compare(cut + 1, std::string::npos, lastText + "\n") == 0) continue;
            EXPECT_ANY_THROW(load<T>(k, bytes.substr(0, cut))) << "cut at " << cut;
        }
    }
}

TEST(BadInput, ArchivesCutBeforeAnyFieldAreRefused) {
    expectEveryCutRefused("Warning", sampleWarning());
    expectEveryCutRefused("IssuedEnabledWarningEvent",
                          IssuedEnabledWarningEvent(IssuedWarningEvent::IDType{}, enabledSample()));
    expectEveryCutRefused("SuggestionEvent", SuggestionEvent(kOutsideBmp, true));
    expectEveryCutRefused("VariableDisplayEvent", VariableDisplayEvent("abc"), "abc");
}

TEST(BadInput, ACountLargerThanTheArchiveFailsAtItsEndWithoutAllocatingIt) {
    for (Kind k : {Kind::Xml, Kind::Text, Kind::Binary}) {
        SCOPED_TRACE(name(k));
        // Claims 2^60 units of two bytes, far more than a process can allocate. Only the typed
        // kinds are used, since the polymorphic ones hold the file as a byte string and have no
        // unit count to forge.
        const std::string bytes = save(k, ForgedFrame<LyingUnits>{LyingUnits{std::size_t(1) << 60}});
        EXPECT_ANY_THROW(load<StackFrame>(k, bytes));
    }
    // A stack claiming more frames than follow.
    Warning w = sampleWarning();
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(name(k));
        std::string bytes = save(k, w);
        const bool xml = k == Kind::Xml || k == Kind::PolymorphicXml;
        // Only in xml can the count be found and replaced as plain text.
        if (!xml) continue;
        const std::string from = "<stack class_id=";
        // The search begins at the stack element, so an equal count in an earlier field is not
        // changed by mistake. If either string is missing, the result is npos and the assertion
        // below stops the test.
        const std::size_t at = bytes.find("<count>2</count>", bytes.find(from));
        ASSERT_NE(at, std::string::npos);
        // 16 is the length of "<count>2</count>": 7 for the opening tag, 1 for the digit and 8 for
        // the closing tag.
        bytes.replace(at, 16, "<count>1000000000000</count>");
        EXPECT_ANY_THROW(load<Warning>(k, bytes));
    }
}

TEST(BadInput, AVariantIndexOutsideTheSixAlternativesIsRefused) {
    // Covers the first two indices past the end, -1 and the smallest int. The last is written as a
    // subtraction because 2147483648 does not fit in an int literal.
    for (int which : {6, 7, -1, -2147483647 - 1}) {
        for (Kind k : kAllKinds) {
            SCOPED_TRACE(std::string(name(k)) + " index " + std::to_string(which));
            ForgedPrintfArgument forged;
            forged.value.which = which;
            // The empty text asks for a Boost archive_exception and not a library message.
            expectRefused<PrintfArgument>(k, save(k, forged), "");
        }
    }
}

TEST(BadInput, ABinaryBoolByteOtherThanZeroOrOneIsRefused) {
    for (Kind k : {Kind::Binary, Kind::PolymorphicBinary}) {
        for (unsigned char byte : {2, 0x76, 0xff}) {
            SCOPED_TRACE(std::string(name(k)) + " byte " + std::to_string(byte));
            // The flag is the event's last byte.
            std::string bytes = save(k, SuggestionEvent(u"s", true));
            // Confirms that the flag really is the last byte. If a field were added after it, the
            // edit below would damage something else.
            ASSERT_EQ(bytes.back(), '\x01');
            bytes.back() = char(byte);
            // to_string receives the byte as an int, so 0x76 is expected as "118" in the message.
            expectRefused<SuggestionEvent>(k, bytes, "bool (expected 0 or 1): " + std::to_string(byte));
        }
    }
}

TEST(BadInput, PolymorphicArchivesRefuseMalformedUtf8) {
    // In order: a byte that never occurs in UTF-8, a lead byte without its continuation, an
    // encoded surrogate (U+D800) and an overlong form of "/".
    for (const char* bad : {"\xff", "\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        for (Kind k : {Kind::PolymorphicXml, Kind::PolymorphicText, Kind::PolymorphicBinary}) {
            SCOPED_TRACE(name(k));
            const std::string bytes = save(k, ForgedFrame<RawText>{RawText{bad}});
            EXPECT_ANY_THROW(load<StackFrame>(k, bytes));
        }
    }
}

TEST(BadInput, ALoadedEnabledWarningEventWithADisabledWarningIsRefused) {
    // The constructor would end the process on a disabled warning, so termination is off just long
    // enough to build the object. It is on again for the loads, which must therefore refuse by
    // throwing.
    fl_diag_set_terminate(false);
    const IssuedEnabledWarningEvent broken(IssuedWarningEvent::IDType{}, sampleWarning());
    fl_diag_set_terminate(true);
    // Without this check, an event whose flag had been cleared would load normally and the
    // failures below would be misleading.
    ASSERT_TRUE(broken.getWarning().getWasDisabled());
    const std::string text = "Expect an IssuedEnabledWarningEvent to have wasDisabled=false.";
    for (Kind k : kAllKinds) {
        SCOPED_TRACE(name(k));
        expectRefused<IssuedEnabledWarningEvent>(k, save(k, broken), text);
        try {
            // Repeats the refusal through a base pointer, where Boost picks the class from the
            // archive and loadPointer has to release the partly loaded event.
            loadPointer<BaseEvent>(k, savePointer<BaseEvent>(k, &broken));
            ADD_FAILURE() << "loaded through the base";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.what(), text);
        }
    }
}

}  // namespace
}  // namespace trelvo::lang::test
