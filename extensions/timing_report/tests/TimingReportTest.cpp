/*
 * Calls the timing module in-process and checks what it passes to its profiling record. The
 * successful runs compare the output array as text, which lists the record's construction and the
 * calls made on it in order, so a changed argument or a swapped call shows up as a text
 * difference. Inputs supplies a valid argument list, and a test swaps single entries before the
 * call. Refused calls are gathered in one table and compared by error text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "extension_host/ExtensionModule.h"

namespace {

using matrix::unique_zqarray_ptr;

// The module is loaded on first use and then shared by the tests, so state it kept between calls
// would carry over from one test to the next.
const extension_host::ExtensionModule& module() {
    static extension_host::ExtensionModule m(TIMING_MODULE);
    return m;
}

// T must be as wide as an element of class c, because the bytes are copied unconverted into the
// new array.
template <class T>
unique_zqarray_ptr row(zqClassID c, std::vector<T> values) {
    zqSize dims[2] = {1, values.size()};
    unique_zqarray_ptr a(zqCreateNumericArray(2, dims, c, zqREAL));
    // An empty vector may return a null data pointer, which memcpy must not be given.
    if (!values.empty()) std::memcpy(zqGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}

unique_zqarray_ptr u32(std::vector<std::uint32_t> v) { return row(zqUINT32_CLASS, std::move(v)); }
unique_zqarray_ptr i32(std::vector<std::int32_t> v) { return row(zqINT32_CLASS, std::move(v)); }
unique_zqarray_ptr u64(std::vector<std::uint64_t> v) { return row(zqUINT64_CLASS, std::move(v)); }
unique_zqarray_ptr f64(std::vector<double> v) { return row(zqDOUBLE_CLASS, std::move(v)); }
unique_zqarray_ptr logical(bool v) { return unique_zqarray_ptr(zqCreateLogicalScalar(v)); }

// The seventeen inputs of a valid call with the tables on; cases replace
// single ones (index from 0).
struct Inputs {
    std::vector<unique_zqarray_ptr> a;
    Inputs() {
        a.push_back(u32({1, 2}));       // 1 identifiers
        a.push_back(u64({10, 20}));     // 2 raw timers
        a.push_back(u32({5, 6}));       // 3 second identifiers
        a.push_back(u32({7, 8}));       // 4 third identifiers
        a.push_back(f64({0}));          // 5 destroy flag
        a.push_back(u32({9}));          // 6 -> argument 9
        a.push_back(u64({2}));          // 7 -> argument 2
        a.push_back(logical(true));     // 8 -> argument 1
        a.push_back(u32({3}));          // 9 -> argument 3
        a.push_back(i32({1}));          // 10 tables on
        a.push_back(u64({5}));          // 11 -> argument 5
        a.push_back(u32({11, 12}));     // 12 task table
        a.push_back(u32({21, 22}));     // 13 its companion
        a.push_back(u32({31}));         // 14 mutex table
        a.push_back(u64({100}));        // 15 -> argument 10
        a.push_back(f64({0.25, 0.5}));  // 16 values
        a.push_back(u64({12}));         // 17 -> argument 12
    }
    // The pointers are borrowed, so this object must outlive the call. A count of 16 drops the
    // last input; 18 wraps round and passes the first one again, which gives a wrong count without
    // another array.
    std::vector<const zqArray_tag*> view(std::size_t count = 17) const {
        std::vector<const zqArray_tag*> v;
        for (std::size_t i = 0; i < count; ++i) v.push_back(a[i % a.size()].get());
        return v;
    }
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On failure it
// returns an empty string before touching the outputs, which may not hold an element.
std::string run(const Inputs& in) {
    extension_host::CallResult r = module().call(1, in.view());
    EXPECT_FALSE(r.failed) << r.errorText;
    return r.failed ? "" : extension_host::toText(r.outputs.at(0).get());
}

TEST(TimingReport, BuildsTheRecordAndHandsOnEverySampleWithTheThirdIdentifier) {
    Inputs in;
    // The record used here turns raw timer 10 into 20, and the point carries that 20. Identifiers
    // 1, 5 and 7 come from the first elements of inputs 1, 3 and 4.
    EXPECT_EQ(run(in),
              "cell[1x7]{'ProfilingData(1,2,3,1,5,tasks[2:11/21,12/22],mutexes[1:31],1,9,100,0,12)',"
              "'thirdIdentifier=1','updateTimer(10)=20','point(1,5,7,20,0.25,null)','updateTimer(20)=40',"
              "'point(2,6,8,40,0.5,null)','finalizeSummaryMetrics()'}");
}

TEST(TimingReport, EmptyValuesGiveMinusOneAndArgumentEightFalse) {
    Inputs in;
    // Without third identifiers the shorter overload is called, so the point has one number fewer:
    // point(1,5,20,-1,null) instead of point(1,5,7,20,0.25,null).
    in.a[3] = u32({});
    in.a[15] = f64({});
    EXPECT_EQ(run(in),
              "cell[1x7]{'ProfilingData(1,2,3,1,5,tasks[2:11/21,12/22],mutexes[1:31],0,9,100,0,12)',"
              "'thirdIdentifier=0','updateTimer(10)=20','point(1,5,20,-1,null)','updateTimer(20)=40',"
              "'point(2,6,40,-1,null)','finalizeSummaryMetrics()'}");
}

TEST(TimingReport, TablesOffLeavesThemEmptyAndInputSeventeenUnread) {
    Inputs in;
    in.a[9] = i32({0});
    // Neither the tables nor input 17 are looked at: wrong classes pass.
    in.a[11] = unique_zqarray_ptr(zqCreateString("x"));
    // A null companion passes as well, since checkInputs returns before it reaches the tables.
    in.a[12] = unique_zqarray_ptr();
    in.a[13] = f64({});
    in.a[16] = u32({});
    // No timers means no samples: the two identifiers left in input 1 are surplus and no point is
    // added. Values are still present, so argument 8 stays 1.
    in.a[1] = u64({});
    EXPECT_EQ(run(in),
              "cell[1x3]{'ProfilingData(1,2,3,0,5,tasks[0:],mutexes[0:],1,9,100,0,0)','thirdIdentifier=1',"
              "'finalizeSummaryMetrics()'}");
}

TEST(TimingReport, DestroyModeHandsTheSamplesOverAndConfirms) {
    // 0.5 shows that the flag is compared with zero as a double and not cut to an integer first.
    for (double flag : {1.0, 0.5}) {
        SCOPED_TRACE(flag);
        Inputs in;
        in.a[4] = f64({flag});
        EXPECT_EQ(run(in), "'Done destroy'");
    }
    for (double flag : {0.0, -1.0}) {
        SCOPED_TRACE(flag);
        Inputs in;
        in.a[4] = f64({flag});
        EXPECT_NE(run(in).find("finalizeSummaryMetrics()"), std::string::npos);
    }
}

struct BadCase {
    const char* name;
    int nlhs;
    std::size_t nrhs;
    // Index from 0 of the input to replace; -1 keeps the valid inputs, and the maker function is
    // then not called.
    int replace;
    std::function<unique_zqarray_ptr()> with;
    const char* text;
};

TEST(TimingReport, BadCallsEndWithTheirTextsBeforeAnySampleIsRead) {
    auto none = [] { return unique_zqarray_ptr(); };
    // Where two things are wrong, the text shows which check runs first: sixteen inputs with two
    // outputs are reported as an input count error. Input numbers in the texts are one above the
    // index, so replacing 12 gives input 13.
    const BadCase cases[] = {
        {"sixteen inputs", 1, 16, -1, none, "Seventeen input arguments required."},
        {"sixteen inputs, two outputs", 2, 16, -1, none, "Seventeen input arguments required."},
        {"eighteen inputs", 1, 18, -1, none, "Seventeen input arguments required."},
        {"two outputs", 2, 17, -1, none, "One output argument required."},
        {"no output", 0, 17, -1, none, "One output argument required."},
        {"identifiers as double", 1, 17, 0,
         [] {
             return f64({1, 2});
         },
         "Wrong class of input 1"},
        {"timers as uint32", 1, 17, 1,
         [] {
             return u32({1, 2});
         },
         "Wrong class of input 2"},
        {"third ids as int16", 1, 17, 3,
         [] {
             return row<std::int16_t>(zqINT16_CLASS, {1, 2});
         },
         "Wrong class of input 4"},
        {"destroy flag as single", 1, 17, 4, [] { return row<float>(zqSINGLE_CLASS, {1}); }, "Wrong class of input 5"},
        {"argument 1 as double", 1, 17, 7, [] { return f64({1}); }, "Wrong class of input 8"},
        {"values as single", 1, 17, 15,
         [] {
             return row<float>(zqSINGLE_CLASS, {1, 2});
         },
         "Wrong class of input 16"},
        {"identifiers short", 1, 17, 0, [] { return u32({1}); }, "Too few elements in input 1"},
        {"second ids short", 1, 17, 2, [] { return u32({1}); }, "Too few elements in input 3"},
        {"third ids short", 1, 17, 3, [] { return u32({1}); }, "Too few elements in input 4"},
        {"values short", 1, 17, 15, [] { return f64({1}); }, "Too few elements in input 16"},
        {"empty destroy flag", 1, 17, 4, [] { return f64({}); }, "Empty input 5"},
        {"empty argument 5", 1, 17, 10, [] { return u64({}); }, "Empty input 11"},
        {"empty table switch", 1, 17, 9, [] { return i32({}); }, "Empty input 10"},
        {"task table as double", 1, 17, 11, [] { return f64({1}); }, "Wrong class of input 12"},
        {"companion missing", 1, 17, 12, none, "Wrong class of input 13"},
        {"companion short", 1, 17, 12, [] { return u32({1}); }, "Too few elements in input 13"},
        {"empty input 17", 1, 17, 16, [] { return u64({}); }, "Empty input 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        if (c.replace >= 0) in.a[static_cast<std::size_t>(c.replace)] = c.with();
        extension_host::CallResult r = module().call(c.nlhs, in.view(c.nrhs));
        // Leaves the whole test if a bad call succeeds, as there is no error text to compare; a
        // differing text lets the remaining cases run.
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, c.text);
    }
}

}  // namespace
