/*
 * Checks how printf arguments, stack frames and warnings convert to and from host arrays, how they
 * compare, and how date numbers are computed. Small helpers build host arrays held by owning
 * pointers, and most conversions are tested as a round trip whose result must equal the start
 * value. Rejected input is tested with death tests, where the failing call runs in a child process
 * and its error output is matched against a regular expression. Two tests change state outside
 * their own objects, the termination switch and the wall clock, and set it back before they end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core_util/core_util.h"
#include "foundation/core/diag/terminate.h"
#include "foundation/core/except/Exception.h"
#include "Samples.h"
#include "zq/zq_values.h"

namespace trelvo::lang::test {
namespace {

using diagnostic::Warning;
using matrix::unique_zqarray_ptr;
using Value = PrintfArgument::Value;

// Copies the raw bytes of the value into a real 1-by-1 array. T must have the element size of
// classId, since a wider type would write past the single element; hence the fixed-width casts at
// the calls.
template <class T>
unique_zqarray_ptr scalarOf(zqClassID classId, T value) {
    const zqSize one[2] = {1, 1};
    unique_zqarray_ptr a(zqCreateNumericArray(2, one, classId, zqREAL));
    std::memcpy(zqGetData(a.get()), &value, sizeof value);
    return a;
}

unique_zqarray_ptr text(const std::u16string& s) { return matrix::create(s.data(), s.size()); }

// Joins type and value as "int32:-7". The output string starts as "stale", so a call that appended
// to it or left it untouched would show in the result. The narrowing copy suits ASCII text.
std::string typeAndValue(const PrintfArgument& a) {
    std::u16string value = u"stale";
    const std::u16string type = a.getTypeAndValue(value);
    return std::string(type.begin(), type.end()) + ":" + std::string(value.begin(), value.end());
}

// ---- printf argument

TEST(PrintfArgument, SixAlternativesNameTheirTypeAndValue) {
    // The smallest int64 is written as -9223372036854775807L - 1 because its positive counterpart
    // does not fit the type. Doubles print with up to 22 significant digits and no trailing zeros,
    // so 0.1 shows its binary rounding error while 1.0 is plain "1".
    struct Case {
        Value value;
        const char* expected;
    } cases[] = {
        {Value(-7), "int32:-7"},
        {Value(4294967295u), "uint32:4294967295"},
        {Value(-9223372036854775807L - 1), "int64:-9223372036854775808"},
        {Value(18446744073709551615UL), "uint64:18446744073709551615"},
        {Value(0.1), "double:0.1000000000000000055511"},
        {Value(1.0), "double:1"},
        {Value(std::nan("")), "double:nan"},
        {Value(std::u16string(u"abc")), "string:abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(typeAndValue(PrintfArgument(c.value)), c.expected);
    }
}

// Scalars of the four 32-bit and 64-bit integer classes keep their type, and the int8, single and
// logical scalars widen to double. An array that is no scalar, such as the 1-by-2 int32, and a
// cell both become the double 0.
TEST(PrintfArgument, HostArraysBecomeTheMatchingAlternative) {
    const zqSize oneByTwo[2] = {1, 2};
    struct Case {
        const char* name;
        unique_zqarray_ptr array;
        Value expected;
    };
    Case cases[] = {
        {"int32", scalarOf(zqINT32_CLASS, std::int32_t(-3)), Value(-3)},
        {"uint32", scalarOf(zqUINT32_CLASS, std::uint32_t(3)), Value(3u)},
        {"int64", scalarOf(zqINT64_CLASS, std::int64_t(-3)), Value(-3L)},
        {"uint64", scalarOf(zqUINT64_CLASS, std::uint64_t(3)), Value(3UL)},
        {"int8 scalar", scalarOf(zqINT8_CLASS, std::int8_t(-2)), Value(-2.0)},
        {"single", scalarOf(zqSINGLE_CLASS, 1.5f), Value(1.5)},
        {"logical", unique_zqarray_ptr(zqCreateLogicalScalar(true)), Value(1.0)},
        {"double", unique_zqarray_ptr(zqCreateDoubleScalar(2.5)), Value(2.5)},
        {"1-by-2 int32", unique_zqarray_ptr(zqCreateNumericArray(2, oneByTwo, zqINT32_CLASS, zqREAL)), Value(0.0)},
        {"cell", unique_zqarray_ptr(zqCreateCellMatrix(1, 1)), Value(0.0)},
        {"char", text(u"hi"), Value(std::u16string(u"hi"))},
        {"empty char", text(u""), Value(std::u16string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Equality includes the alternative, so a uint32 3 that arrived as int32 3 would fail here
        // too.
        EXPECT_TRUE(PrintfArgument(c.array.get()) == PrintfArgument(c.expected));
    }
}

TEST(PrintfArgument, EveryAlternativeSurvivesTheTripThroughAHostArray) {
    // -(1L << 50) needs more than 32 bits and 1UL << 63 lies above the int64 maximum, so a trip
    // through a narrower or signed class would change them.
    const Value values[] = {Value(-1),        Value(7u),    Value(-(1L << 50)),
                            Value(1UL << 63), Value(-0.25), Value(kOutsideBmp)};
    const zqClassID classes[] = {zqINT32_CLASS,  zqUINT32_CLASS, zqINT64_CLASS,
                                 zqUINT64_CLASS, zqDOUBLE_CLASS, zqCHAR_CLASS};
    // The index i also serves as the expected which(), so both tables must follow the order of the
    // variant's alternatives.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const PrintfArgument a(values[i]);
        unique_zqarray_ptr array = a.toZqArray();
        EXPECT_EQ(zqGetClassID(array.get()), classes[i]);
        const PrintfArgument back(array.get());
        EXPECT_EQ(back.getValue().which(), i);
        EXPECT_TRUE(back == a);
    }
}

TEST(PrintfArgument, OrdersByAlternativeThenByValue) {
    const std::vector<PrintfArgument> ascending = {
        PrintfArgument(Value(-2147483647 - 1)),
        PrintfArgument(Value(2147483647)),
        PrintfArgument(Value(0u)),
        PrintfArgument(Value(4294967295u)),
        PrintfArgument(Value(-5L)),
        PrintfArgument(Value(5L)),
        PrintfArgument(Value(0UL)),
        PrintfArgument(Value(-1e300)),
        PrintfArgument(Value(1e300)),
        PrintfArgument(Value(std::u16string())),
        PrintfArgument(Value(std::u16string(u"ab"))),
        PrintfArgument(Value(std::u16string(u"abc"))),
        PrintfArgument(Value(std::u16string(u"b"))),
        PrintfArgument(Value(std::u16string(u"\uffff"))),
    };
    // Compares the 14 entries in both directions and with themselves, 196 pairs, so the order must
    // be strict and agree with == and !=.
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            SCOPED_TRACE(std::to_string(i) + " vs " + std::to_string(j));
            EXPECT_EQ(ascending[i] < ascending[j], i < j);
            EXPECT_EQ(ascending[i] == ascending[j], i == j);
            EXPECT_EQ(ascending[i] != ascending[j], i != j);
        }
    }
}

// A double argument keeps the floating-point rule that NaN differs from itself. The default text
// is compared letter for letter, so its spelling must match the class, and int32 1 differs from
// uint32 1 because the alternatives differ.
TEST(PrintfArgument, NaNIsNeverEqualAndTheDefaultIsThePlaceholderText) {
    const PrintfArgument nan(Value(std::nan("")));
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(PrintfArgument() == PrintfArgument(Value(std::u16string(u"<DefaultConstructedForSerializaton>"))));
    EXPECT_FALSE(PrintfArgument(Value(1)) == PrintfArgument(Value(1u)));
}

TEST(PrintfArgumentDeathTest, ANullArrayIsAFatalAssertion) {
    // The cast gives the null pointer the array type, which selects the constructor that takes a
    // host array.
    EXPECT_DEATH(PrintfArgument(static_cast<const zqArray_tag*>(nullptr)), "pArgument != nullptr");
}

// ---- stack frame

TEST(StackFrame, StacksConvertToNBy1StructArraysAndBack) {
    // Covers no frame, one frame and two frames; the last pair also carries a surrogate pair and
    // empty texts.
    const Stack stacks[] = {
        {}, {StackFrame(u"/a.m", u"a", 12)}, {StackFrame(kOutsideBmp, u"b", 1), StackFrame(u"", u"", 0)}};
    for (const Stack& stack : stacks) {
        SCOPED_TRACE(stack.size());
        unique_zqarray_ptr s = stackToZqArray(stack);
        ASSERT_TRUE(zqIsStruct(s.get()));
        // One row per frame and one column, so the empty stack gives a 0-by-1 array that still has
        // its three fields.
        EXPECT_EQ(zqGetM(s.get()), stack.size());
        EXPECT_EQ(zqGetN(s.get()), 1u);
        ASSERT_EQ(zqGetNumberOfFields(s.get()), 3);
        EXPECT_STREQ(zqGetFieldNameByNumber(s.get(), 0), "file");
        EXPECT_STREQ(zqGetFieldNameByNumber(s.get(), 1), "name");
        EXPECT_STREQ(zqGetFieldNameByNumber(s.get(), 2), "line");
        for (std::size_t i = 0; i < stack.size(); ++i) {
            const zqArray_tag* line = zqGetField(s.get(), i, "line");
            // The line number is unsigned in the frame but stored as a double in the array.
            EXPECT_TRUE(zqIsDouble(line));
            EXPECT_EQ(zqGetScalar(line), double(stack[i].getLine()));
        }
        EXPECT_EQ(zqArrayToStack(s.get()), stack);
    }
}

TEST(StackFrame, LinesAreTruncatedIntoTheUnsignedRangeAndOtherFieldsIgnored) {
    // The fields stand in another order and include an unknown one, so the reader has to find them
    // by name and not by position.
    const char* names[] = {"extra", "line", "name", "file"};
    const zqSize dims[2] = {1, 6};
    unique_zqarray_ptr s(matrix::detail::do_create_struct(2, dims, 4, names));
    // Fractions are cut, so 7.9 gives 7. Negative numbers and NaN give 0, and values above the
    // 32-bit unsigned maximum, such as 4294967296, stop at 4294967295.
    const double lines[] = {7.9, -3, std::nan(""), 4294967296.0, 1e300, 4294967295.0};
    const unsigned int expected[] = {7, 0, 0, 4294967295u, 4294967295u, 4294967295u};
    // The name field is left unset on purpose of the last check: an unset element reads as an
    // empty text and is no error.
    for (int i = 0; i < 6; ++i) {
        zqSetField(s.get(), i, "line", zqCreateDoubleScalar(lines[i]));
        zqSetField(s.get(), i, "file", text(u"f").release());
    }
    const Stack stack = zqArrayToStack(s.get());
    ASSERT_EQ(stack.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(stack[i].getLine(), expected[i]);
        EXPECT_EQ(stack[i].getFile(), u"f");
        EXPECT_EQ(stack[i].getName(), u"");
    }
}

TEST(StackFrame, OrdersByLineThenNameThenFile) {
    EXPECT_TRUE(StackFrame(u"b", u"e", 5) < StackFrame(u"a", u"f", 5));
    EXPECT_TRUE(StackFrame(u"z", u"z", 4) < StackFrame(u"a", u"a", 5));
    EXPECT_TRUE(StackFrame(u"a", u"e", 5) < StackFrame(u"b", u"e", 5));
    EXPECT_FALSE(StackFrame(u"a", u"e", 5) == StackFrame(u"b", u"e", 5));
    EXPECT_TRUE(StackFrame(u"a", u"e", 5) != StackFrame(u"b", u"e", 5));
    EXPECT_FALSE(StackFrame(u"a", u"e", 5) < StackFrame(u"a", u"e", 5));
    EXPECT_TRUE(StackFrame(u"ab", u"", 0) < StackFrame(u"abc", u"", 0));
}

// Each struct array lacks exactly one field, so a single check can fail for it. The messages are
// regular expressions, which is why their full stops are escaped.
TEST(StackFrameDeathTest, BadStructArraysAreFatalAssertionsWithTheirTexts) {
    const char* noFile[] = {"name", "line"};
    const char* noName[] = {"file", "line"};
    const char* noLine[] = {"file", "name"};
    const zqSize dims[2] = {1, 1};
    unique_zqarray_ptr a(matrix::detail::do_create_struct(2, dims, 2, noFile));
    unique_zqarray_ptr b(matrix::detail::do_create_struct(2, dims, 2, noName));
    unique_zqarray_ptr c(matrix::detail::do_create_struct(2, dims, 2, noLine));
    unique_zqarray_ptr cell(zqCreateCellMatrix(1, 1));
    EXPECT_DEATH(zqArrayToStack(nullptr), "pStackStructArray != nullptr");
    EXPECT_DEATH(zqArrayToStack(cell.get()), "pStackStructArray must be a struct array\\.");
    EXPECT_DEATH(zqArrayToStack(a.get()), "pStackStructArray is missing a 'file' field\\.");
    EXPECT_DEATH(zqArrayToStack(b.get()), "pStackStructArray is missing a 'name' field\\.");
    EXPECT_DEATH(zqArrayToStack(c.get()), "pStackStructArray is missing a 'line' field\\.");
}

// ---- warning record

TEST(Warning, HoldsItsSevenFieldsAndGrowsItsStack) {
    Warning w = sampleWarning();
    EXPECT_EQ(w.getIdentifier(), "TRELVO:demo:Sample");
    EXPECT_EQ(w.getFormat(), u"%d of %s");
    EXPECT_EQ(w.getArguments().size(), 2u);
    EXPECT_EQ(w.getMessage(), u"3 of x");
    EXPECT_TRUE(w.getWasDisabled());
    EXPECT_EQ(w.getTime(), 739312.5);
    // setStack replaces the two sample frames with one, and pushStack appends behind it, so the
    // old frame stays at index 0 and the total is 3.
    w.setStack(Stack{StackFrame(u"old", u"o", 1)});
    w.pushStack({StackFrame(u"n1", u"a", 2), StackFrame(u"n2", u"b", 3)});
    ASSERT_EQ(w.getStack().size(), 3u);
    EXPECT_EQ(w.getStack()[0].getFile(), u"old");
    EXPECT_EQ(w.getStack()[2].getFile(), u"n2");
    // The array is a snapshot of three frames: pushing it doubles the stack to 6, and setting it
    // replaces those 6 with 3 again.
    unique_zqarray_ptr s = w.getStackAsZqArray();
    w.pushStackAsZqArray(s.get());
    EXPECT_EQ(w.getStack().size(), 6u);
    w.setStack(s.get());
    EXPECT_EQ(w.getStack().size(), 3u);
    const Warning d;
    EXPECT_TRUE(d.getIdentifier().empty() && d.getFormat().empty() && d.getArguments().empty() &&
                d.getMessage().empty() && d.getStack().empty() && !d.getWasDisabled() && d.getTime() == 0.0);
}

TEST(Warning, ArgumentsComeFromAndGoToCellRows) {
    Warning w;
    unique_zqarray_ptr empty(zqCreateCellMatrix(0, 0));
    // Starts from one argument, so the check below shows that a 0-by-0 cell clears the list and
    // does not merely leave it empty.
    w.setArguments(std::vector<PrintfArgument>{PrintfArgument()});
    w.setArguments(empty.get());
    EXPECT_TRUE(w.getArguments().empty());
    unique_zqarray_ptr none = w.getArgumentsAsZqArray();
    EXPECT_EQ(zqGetM(none.get()), 0u);
    EXPECT_EQ(zqGetN(none.get()), 0u);

    // A row of N cells becomes N arguments in order; mixed classes are allowed because each cell
    // is converted on its own.
    unique_zqarray_ptr row(zqCreateCellMatrix(1, 3));
    zqSetCell(row.get(), 0, zqCreateDoubleScalar(1.5));
    zqSetCell(row.get(), 1, text(u"t").release());
    zqSetCell(row.get(), 2, scalarOf(zqUINT64_CLASS, std::uint64_t(9)).release());
    w.setArguments(row.get());
    ASSERT_EQ(w.getArguments().size(), 3u);
    EXPECT_TRUE(w.getArguments()[1] == PrintfArgument(Value(std::u16string(u"t"))));
    EXPECT_TRUE(w.getArguments()[2] == PrintfArgument(Value(9UL)));
    unique_zqarray_ptr back = w.getArgumentsAsZqArray();
    EXPECT_EQ(zqGetM(back.get()), 1u);
    EXPECT_EQ(zqGetN(back.get()), 3u);
    // Reading the produced row into a fresh warning must give equal arguments, which also proves
    // that the types survived.
    Warning again;
    again.setArguments(back.get());
    EXPECT_EQ(again.getArguments(), w.getArguments());
}

TEST(WarningDeathTest, BadArgumentCellsAreFatalAssertionsWithTheirTexts) {
    Warning w;
    unique_zqarray_ptr twoByOne(zqCreateCellMatrix(2, 1));
    // An empty cell has to be 0-by-0; the shapes 1-by-0 and 0-by-1 hold no elements either but are
    // refused.
    unique_zqarray_ptr oneByZero(zqCreateCellMatrix(1, 0));
    unique_zqarray_ptr zeroByOne(zqCreateCellMatrix(0, 1));
    // The shape 1-by-1 is valid, so this array passes the shape checks and fails later, on its
    // null element.
    unique_zqarray_ptr unset(zqCreateCellMatrix(1, 1));
    const zqSize threeD[3] = {1, 1, 2};
    unique_zqarray_ptr cube(zqCreateCellArray(3, threeD));
    unique_zqarray_ptr number(zqCreateDoubleScalar(1));
    // The cast selects the overload for a host array over the one for a vector.
    EXPECT_DEATH(w.setArguments(static_cast<const zqArray_tag*>(nullptr)), "pArgumentsCellArray != nullptr");
    EXPECT_DEATH(w.setArguments(number.get()), "Arguments must be a cell array\\.");
    EXPECT_DEATH(w.setArguments(cube.get()), "Arguments must be 2-D\\.");
    EXPECT_DEATH(w.setArguments(twoByOne.get()), "Arguments has a 1-row maximum\\.");
    EXPECT_DEATH(w.setArguments(oneByZero.get()), "Arguments must be either 0x0 or 1xN \\(where, N > 0\\)\\.");
    EXPECT_DEATH(w.setArguments(zeroByOne.get()), "Arguments must be either 0x0 or 1xN \\(where, N > 0\\)\\.");
    EXPECT_DEATH(w.setArguments(unset.get()), "pa != nullptr");
    EXPECT_DEATH(w.setIdentifier("not valid"), "Invalid identifier specified: not valid");
}

TEST(Warning, IdentifiersAreValidatedUnlessEmpty) {
    Warning w;
    w.setIdentifier("TRELVO:demo:Ok");
    EXPECT_EQ(w.getIdentifier(), "TRELVO:demo:Ok");
    w.setIdentifier("");
    EXPECT_EQ(w.getIdentifier(), "");
    // With the gate open the identifier is still stored.
    fl_diag_set_terminate(false);
    w.setIdentifier("bad id");
    // The switch belongs to no warning object, so it has to be set back for the code that runs
    // after this test.
    fl_diag_set_terminate(true);
    EXPECT_EQ(w.getIdentifier(), "bad id");
}

TEST(Warning, DateNumbersOfTheCalendarCases) {
    // Months above 12 carry into later years: month 25 of 2024 is January 2026, 366 + 365 days on.
    // Months below 1 count as January, and a fraction is dropped, so 2.7 means February. Days just
    // run on: 30 February 2024 is 739252 + 31 + 29 = 739312, the first of March. The last row
    // takes its expected value from the function itself, so it pins that the smallest 32-bit year
    // is accepted.
    struct Case {
        double y, mo, d, h, mi, s, expected;
    } cases[] = {
        {2024, 3, 1, 0, 0, 0, 739312},
        {2024, 1, 1, 0, 0, 0, 739252},
        {1, 1, 1, 0, 0, 0, 367},
        {2000, 1, 1, 12, 0, 0, 730486.5},
        {2023, 13, 1, 0, 0, 0, 739252},
        {2024, 0, 1, 0, 0, 0, 739252},
        {2024, -5, 1, 0, 0, 0, 739252},
        {2024, 2.7, 1, 0, 0, 0, 739252 + 31},
        {2024, 2, 30, 0, 0, 0, 739312},
        {2024, 1, 0, 0, 0, 0, 739251},
        {2024, 25, 1, 0, 0, 0, 739252 + 366 + 365},
        {-2147483648.0, 1, 1, 0, 0, 0, Warning::toDateNumber(-2147483648.0, 1, 1, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.mo) + "-" + std::to_string(c.d));
        EXPECT_EQ(Warning::toDateNumber(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expected);
    }
    // The time is a fraction of the day: 18:30:45.5 is 66645.5 seconds, and divided by 86400 that
    // is about 0.77136.
    EXPECT_NEAR(Warning::toDateNumber(2024, 6, 15, 18, 30, 45.5), 739418.7713599537, 1e-9);
    // 1900 is no leap year, so January and February have 31 + 28 = 59 days; 2000 is divisible by
    // 400 and has 60.
    EXPECT_EQ(Warning::toDateNumber(1900, 3, 1, 0, 0, 0) - Warning::toDateNumber(1900, 1, 1, 0, 0, 0), 59);
    EXPECT_EQ(Warning::toDateNumber(2000, 3, 1, 0, 0, 0) - Warning::toDateNumber(2000, 1, 1, 0, 0, 0), 60);
}

TEST(Warning, NonFiniteInputsGiveTheNegativeNaNAndOutOfRangeValuesTheSizeError) {
    const double inf = std::numeric_limits<double>::infinity();
    const double inputs[6] = {2024, 1, 1, 0, 0, 0};
    // Puts each of the three bad values into each of the six positions in turn, with the other
    // five inputs valid.
    for (int i = 0; i < 6; ++i) {
        for (double bad : {inf, -inf, std::nan("")}) {
            double v[6];
            std::copy(inputs, inputs + 6, v);
            v[i] = bad;
            const double r = Warning::toDateNumber(v[0], v[1], v[2], v[3], v[4], v[5]);
            // NaN equals nothing, not even itself, so the result is compared by its bits, which
            // include the sign.
            std::uint64_t bits;
            std::memcpy(&bits, &r, sizeof bits);
            EXPECT_EQ(bits, 0xFFF8000000000000ULL) << i;
        }
    }
    using SizeError = foundation::core::except::Exception<TRELVO::legacy_two_part::p64bitsize, std::exception, void>;
    // Four pairs lie one step outside the signed 32-bit range. In the last pair both numbers fit,
    // but month 13 carries the year 2147483647 over the limit.
    for (auto ym : {std::pair<double, double>{2024, 2147483648.0},
                    {2024, -2147483649.0},
                    {2147483648.0, 1},
                    {-2147483649.0, 1},
                    {2147483647.0, 13}}) {
        SCOPED_TRACE(std::to_string(ym.first) + "/" + std::to_string(ym.second));
        try {
            Warning::toDateNumber(ym.first, ym.second, 1, 0, 0, 0);
            // Reached when the call returns normally. An exception of another type is not caught
            // below and fails the test through the framework.
            ADD_FAILURE() << "no size error";
        } catch (const SizeError& e) {
            EXPECT_EQ(e.GetID(), "TRELVO:legacy_two_part:p64bitsize");
        }
    }
    // The smallest 32-bit month is still in range and is treated like the other months below 1.
    EXPECT_NO_THROW(Warning::toDateNumber(2024, -2147483648.0, 1, 0, 0, 0));
}

// Python's datetime as the oracle: ordinal + 366 + seconds of the day / 86400.
TEST(Warning, DateNumbersAgreeWithPythonsCalendarOverRandomDates) {
    // The fixed seed makes the dates the same on each run, so a failure can be repeated.
    std::mt19937 random(38);
    std::ostringstream script;
    script << "import datetime\nfor y,mo,d,h,mi,s in [";
    struct Moment {
        int y, mo, d, h, mi;
        double s;
    };
    std::vector<Moment> moments;
    for (int i = 0; i < 200; ++i) {
        // Years 1 to 9999 are the range of Python's date, and days stop at 28 so that they exist
        // in February too. Seconds have at most five significant digits, such as 59.999, which the
        // stream's default precision of six prints in full.
        Moment m{int(random() % 9999) + 1, int(random() % 12) + 1, int(random() % 28) + 1,
                 int(random() % 24),       int(random() % 60),     (random() % 60000) / 1000.0};
        moments.push_back(m);
        script << "(" << m.y << "," << m.mo << "," << m.d << "," << m.h << "," << m.mi << "," << m.s << "),";
    }
    // Prints one number per line in the order of the moments, which the reading loop relies on.
    script << "]:\n print(repr(datetime.date(y,mo,d).toordinal() + 366 + (h*3600+mi*60+s)/86400))\n";
    const std::string path = ::testing::TempDir() + "datenum_oracle.py";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(script.str().c_str(), f);
    // Closing flushes the buffered text, which must be on disk before Python opens the file.
    std::fclose(f);
    FILE* p = popen(("python3 " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (const Moment& m : moments) {
        double expected = 0;
        // Stops at the first unreadable line, since later numbers would be compared with the wrong
        // dates.
        ASSERT_EQ(std::fscanf(p, "%lf", &expected), 1);
        // Near year 9999 a date number is about 3.65 million, where neighbouring doubles lie about
        // 4.7e-10 apart, so 1e-9 leaves room for about two rounding steps.
        EXPECT_NEAR(Warning::toDateNumber(m.y, m.mo, m.d, m.h, m.mi, m.s), expected, 1e-9)
            << m.y << "-" << m.mo << "-" << m.d << " " << m.h << ":" << m.mi << ":" << m.s;
    }
    // Waits for Python to end; a script error would give a status other than 0.
    EXPECT_EQ(pclose(p), 0);
}

TEST(Warning, TimestampUsesTheWallClockCutToMilliseconds) {
    Warning w;
    // 59.9999 seconds are cut to 59.999. Rounding would give 60 and move the time into the next
    // day.
    core_util::test::setWallClock(core_util::test::WallClockValues{2024, 3, 1, 23, 59, 59.9999});
    w.timestamp();
    EXPECT_EQ(w.getTime(), Warning::toDateNumber(2024, 3, 1, 23, 59, 59.999));
    // Month 14 of 2024 carries over to February 2025.
    core_util::test::setWallClock(core_util::test::WallClockValues{2024, 14, 1, 0, 0, 0});
    w.timestamp();
    EXPECT_EQ(w.getTime(), Warning::toDateNumber(2025, 2, 1, 0, 0, 0));
    // Month 3e9 is outside the 32-bit range, so timestamp throws, and the time set before must
    // remain.
    core_util::test::setWallClock(core_util::test::WallClockValues{2024, 3e9, 1, 0, 0, 0});
    EXPECT_ANY_THROW(w.timestamp());
    EXPECT_EQ(w.getTime(), Warning::toDateNumber(2025, 2, 1, 0, 0, 0));
    // Removes the preset clock. 739000 lies 252 days before 1 January 2024 (739252), so a current
    // clock passes.
    core_util::test::setWallClock(std::nullopt);
    w.timestamp();
    EXPECT_GT(w.getTime(), 739000);
}

TEST(Warning, EqualityAndOrderFollowTheirKeys) {
    const Warning base = sampleWarning();
    // Changes a copy, so base stays the same for each comparison.
    auto with = [&](auto change) {
        Warning w = base;
        change(w);
        return w;
    };
    EXPECT_TRUE(base == with([](Warning&) {}));
    // The empty identifier sorts lower, yet this warning comes later, so the time ranks above the
    // identifier.
    const Warning later = with([](Warning& w) {
        w.setTime(w.getTime() + 1);
        w.setIdentifier("");
    });
    EXPECT_TRUE(base < later);
    EXPECT_FALSE(later < base);
    // Not disabled sorts before disabled, and this outranks the larger message "zzz".
    Warning enabled = with([](Warning& w) {
        w.setWasDisabled(false);
        w.setMessage(u"zzz");
    });
    EXPECT_TRUE(enabled < base);
    EXPECT_TRUE(with([](Warning& w) { w.setIdentifier("TRELVO:demo:Samp"); }) < base);
    EXPECT_TRUE(with([](Warning& w) { w.pushStack({StackFrame()}); }) != base);
    EXPECT_TRUE(base < with([](Warning& w) { w.pushStack({StackFrame()}); }));
    EXPECT_TRUE(with([](Warning& w) { w.setArguments(std::vector<PrintfArgument>{}); }) < base);
    EXPECT_TRUE(with([](Warning& w) { w.setFormat(u"%"); }) < base);
    EXPECT_TRUE(with([](Warning& w) { w.setMessage(u"3"); }) < base);
    EXPECT_FALSE(base < base);
    // A NaN time makes a warning unequal even to itself.
    const Warning nan = with([](Warning& w) { w.setTime(std::nan("")); });
    EXPECT_FALSE(nan == nan);
}

}  // namespace
}  // namespace trelvo::lang::test
