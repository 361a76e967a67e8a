/*
 * Checks how the arguments of a built-in become text and how their counts are limited. Small
 * builders make host arrays of a chosen class and shape, and a table pairs each array with its
 * text or with one of two exceptions. Further cases cover the pointer form of the result and the
 * relaxed shape rule, and the last one runs the count limits through a table of its own. The
 * arrays are owned by unique_zqarray_ptr, so a failing expectation does not leak them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "addons/builtins/StringArguments.h"

namespace {

using matrix::unique_zqarray_ptr;
using MustBeText = foundation::core::except::Exception<TRELVO::string::MustBeStringScalarOrCharacterVector>;
using Missing = foundation::core::except::Exception<TRELVO::string::MissingNotSupported>;

// Fills the elements in storage order with consecutive letters from 'a', so charArray(2, 3) holds
// "abcdef". With a zero dimension the loop writes nothing.
unique_zqarray_ptr charArray(zqSize m, zqSize n) {
    zqSize dims[2] = {m, n};
    unique_zqarray_ptr a(zqCreateCharArray(2, dims));
    auto* p = static_cast<zqChar*>(zqGetData(a.get()));
    for (zqSize i = 0; i < m * n; ++i) p[i] = static_cast<zqChar>(u'a' + i);
    return a;
}

// Only element 0 is written: with the text, or as a missing string when first is nullopt.
unique_zqarray_ptr strings(zqSize n, std::optional<std::u16string> first) {
    unique_zqarray_ptr s(Corvantis::String::createStringArray(1, n));
    // An array without elements has no position 0 to write to, so first is ignored.
    if (n == 0) return s;
    if (first)
        Corvantis::String::setString(s.get(), 0, *first);
    else
        Corvantis::String::setMissing(s.get(), 0);
    return s;
}

unique_zqarray_ptr emptyStruct() {
    zqSize dims[2] = {1, 1};
    const char* names[] = {"a"};
    return unique_zqarray_ptr(matrix::detail::do_create_struct(2, dims, 1, names));
}

enum class Outcome { Text, MustBeText, Missing };

// The text is compared only for Outcome::Text; the other rows leave it empty.
struct Case {
    const char* name;
    std::function<unique_zqarray_ptr()> make;
    Outcome outcome;
    std::u16string text;
};

TEST(StringArgument, AcceptsRowCharsAndStringScalarsAndRefusesTheRest) {
    const Case cases[] = {
        {"null", [] { return unique_zqarray_ptr(); }, Outcome::MustBeText, u""},
        {"1-by-3 char", [] { return charArray(1, 3); }, Outcome::Text, u"abc"},
        {"1-by-0 char", [] { return charArray(1, 0); }, Outcome::Text, u""},
        {"0-by-0 char", [] { return charArray(0, 0); }, Outcome::Text, u""},
        {"0-by-3 char", [] { return charArray(0, 3); }, Outcome::MustBeText, u""},
        {"2-by-3 char", [] { return charArray(2, 3); }, Outcome::MustBeText, u""},
        {"3-by-1 char", [] { return charArray(3, 1); }, Outcome::MustBeText, u""},
        {"double", [] { return unique_zqarray_ptr(zqCreateDoubleScalar(1)); }, Outcome::MustBeText, u""},
        {"logical", [] { return unique_zqarray_ptr(zqCreateLogicalScalar(true)); }, Outcome::MustBeText, u""},
        {"struct", emptyStruct, Outcome::MustBeText, u""},
        {"cell",
         [] {
             zqSize d[2] = {1, 1};
             return unique_zqarray_ptr(zqCreateCellArray(2, d));
         },
         Outcome::MustBeText, u""},
        {"string scalar", [] { return strings(1, u"x\u00e9y"); }, Outcome::Text, u"x\u00e9y"},
        {"empty string", [] { return strings(1, u""); }, Outcome::Text, u""},
        {"1-by-2 string", [] { return strings(2, u"a"); }, Outcome::MustBeText, u""},
        {"1-by-0 string", [] { return strings(0, u"a"); }, Outcome::MustBeText, u""},
        {"missing string", [] { return strings(1, std::nullopt); }, Outcome::Missing, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so one array lives at a time and is released before the next row.
        unique_zqarray_ptr a = c.make();
        switch (c.outcome) {
        case Outcome::Text: {
            // The 1 restricts char arrays to rows. A 0-by-0 array still counts as empty text,
            // while 0-by-3 is refused although it holds no characters either.
            EXPECT_EQ(addons::getStringArgument(a.get(), 1), c.text);
            addons::StringChars chars = addons::getStringArgumentChars(a.get(), 1);
            EXPECT_EQ(chars.first, c.text.size());
            break;
        }
        case Outcome::MustBeText: EXPECT_THROW(addons::getStringArgument(a.get(), 1), MustBeText); break;
        case Outcome::Missing: EXPECT_THROW(addons::getStringArgument(a.get(), 1), Missing); break;
        }
    }
}

TEST(StringArgument, CharsPointIntoTheHostArray) {
    unique_zqarray_ptr a = charArray(1, 2);
    // No copy is made, so the returned pointer is good only as long as the array lives.
    EXPECT_EQ(addons::getStringArgumentChars(a.get(), 1).second, zqGetData(a.get()));
}

TEST(StringArgument, AnyCharShapeWhenNotRowOnly) {
    unique_zqarray_ptr a = charArray(2, 3);
    // With 0 the row restriction is lifted and the elements come in storage order; the table above
    // has the same 2-by-3 array refused with 1.
    EXPECT_EQ(addons::getStringArgument(a.get(), 0), u"abcdef");
}

TEST(ArgumentCounts, OutputsThenTooManyThenTooFewInputs) {
    // The id is the error expected first, or null when the call must pass. {2, 5} breaks the
    // output and the input limit, and the output error wins.
    struct CountCase {
        int nlhs, nrhs;
        const char* id;
    };
    // Limits: at most 1 output, 2 to 3 inputs.
    const CountCase cases[] = {
        {2, 5, zq::errors::kMaxLhsId},
        {2, 0, zq::errors::kMaxLhsId},
        {1, 4, zq::errors::kMaxRhsId},
        {0, 1, zq::errors::kMinRhsId},
        {1, 2, nullptr},
        {0, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nlhs << " out, " << c.nrhs << " in");
        try {
            addons::checkArgumentCounts(c.nlhs, 1, c.nrhs, 2, 3);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_EQ(c.id, nullptr);
        } catch (const zqHostError& e) {
            ASSERT_NE(c.id, nullptr);
            EXPECT_EQ(e.identifier(), c.id);
        }
    }
}

}  // namespace
