#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "extension_host/ExtensionModule.h"

namespace {

using matrix::unique_zqarray_ptr;

const extension_host::ExtensionModule& module() {
    static extension_host::ExtensionModule m(STACK_USAGE_MODULE);
    return m;
}

template <class T>
unique_zqarray_ptr row(zqClassID c, std::vector<T> values) {
    zqSize dims[2] = {1, values.size()};
    unique_zqarray_ptr a(zqCreateNumericArray(2, dims, c, zqREAL));
    if (!values.empty()) std::memcpy(zqGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}

unique_zqarray_ptr u32(std::vector<std::uint32_t> v) { return row(zqUINT32_CLASS, std::move(v)); }
unique_zqarray_ptr i32(std::vector<std::int32_t> v) { return row(zqINT32_CLASS, std::move(v)); }
unique_zqarray_ptr u64(std::vector<std::uint64_t> v) { return row(zqUINT64_CLASS, std::move(v)); }
unique_zqarray_ptr f64(std::vector<double> v) { return row(zqDOUBLE_CLASS, std::move(v)); }

// The nine inputs of a valid call; cases replace single ones.
struct Inputs {
    std::vector<unique_zqarray_ptr> arrays;
    Inputs() {
        arrays.push_back(u32({100}));              // identifier bound
        arrays.push_back(u32({7}));                // second construction argument
        arrays.push_back(u32({1, 2, 3, ~5u, 9}));  // sample identifiers
        arrays.push_back(u64({10, 20, 0x100000030ull, 40, 50}));
        arrays.push_back(f64({0.5, 1, 1.5, 2, 2.5}));
        arrays.push_back(u32({1, 5}));   // tasks
        arrays.push_back(u32({2, 1}));   // functions
        arrays.push_back(u32({3, 3}));   // catch identifiers
        arrays.push_back(i32({-4, 6}));  // catch settings
    }
    std::vector<const zqArray_tag*> view(std::size_t count = 9) const {
        std::vector<const zqArray_tag*> v;
        for (std::size_t i = 0; i < count; ++i) v.push_back(i < arrays.size() ? arrays[i].get() : arrays[0].get());
        return v;
    }
};

TEST(StackUsageReport, RoutesTaskBeforeFunctionBeforeCatchByTheComplementKey) {
    Inputs in;
    extension_host::CallResult r = module().call(1, in.view());
    ASSERT_FALSE(r.failed) << r.errorText;
    // 1 is task and function: a task. ~5 is above the bound: its complement 5
    // is a task, handed on as its own identifier. 9 is nowhere: skipped.
    // The catch value keeps its low 32 bits; the repeated catch identifier
    // takes the later setting.
    EXPECT_EQ(extension_host::toText(r.outputs.at(0).get()),
              "cell[1x6]{'StackData(100,7)','catch(3)=6','runTask(1,10,0.5,null)','runFunction(2,20,1)',"
              "'runCatch(3,48,1.5)','runTask(4294967290,40,2,null)'}");
}

TEST(StackUsageReport, NoSamplesGiveTheEmptyRecord) {
    Inputs in;
    in.arrays[2] = u32({});
    in.arrays[3] = u64({});
    in.arrays[4] = f64({});
    extension_host::CallResult r = module().call(1, in.view());
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(extension_host::toText(r.outputs.at(0).get()), "cell[1x2]{'StackData(100,7)','catch(3)=6'}");
}

TEST(StackUsageReport, ReportsTheHostVersions) { EXPECT_EQ(module().versions().second, 134217728u); }

struct BadCase {
    const char* name;
    int nlhs;
    std::size_t nrhs;
    int replace;  // input index to replace, -1 for none
    std::function<unique_zqarray_ptr()> with;
    const char* text;
};

// The checks in their order: counts first, then element sizes and emptiness,
// all before any sample is read.
TEST(StackUsageReport, BadCallsEndWithTheirTextsInOrder) {
    auto none = [] { return unique_zqarray_ptr(); };
    const BadCase cases[] = {
        {"eight inputs", 1, 8, -1, none, "Wrong number of inputs"},
        {"ten inputs", 1, 10, -1, none, "Wrong number of inputs"},
        {"eight inputs, no output", 0, 8, -1, none, "Wrong number of inputs"},
        {"no output", 0, 9, -1, none, "Wrong number of outputs"},
        {"two outputs", 2, 9, -1, none, "Wrong number of outputs"},
        {"values short", 1, 9, 3,
         [] {
             return u64({1, 2});
         },
         "Wrong number of samples"},
        {"times short", 1, 9, 4, [] { return f64({1}); }, "Wrong number of samples"},
        {"times long", 1, 9, 4,
         [] {
             return f64({1, 2, 3, 4, 5, 6});
         },
         "Wrong number of samples"},
        {"catch settings short", 1, 9, 8, [] { return i32({1}); }, "Wrong number of catch setting"},
        {"bound as double", 1, 9, 0, [] { return f64({100}); }, "Wrong class of input 1"},
        {"sample ids as uint8", 1, 9, 2,
         [] {
             return row<std::uint8_t>(zqUINT8_CLASS, {1, 2, 3, 4, 5});
         },
         "Wrong class of input 3"},
        {"values as uint32", 1, 9, 3,
         [] {
             return u32({1, 2, 3, 4, 5});
         },
         "Wrong class of input 4"},
        {"times as single", 1, 9, 4,
         [] {
             return row<float>(zqSINGLE_CLASS, {1, 2, 3, 4, 5});
         },
         "Wrong class of input 5"},
        {"tasks as cell", 1, 9, 5,
         [] {
             zqSize d[2] = {1, 1};
             return unique_zqarray_ptr(zqCreateCellArray(2, d));
         },
         "Wrong class of input 6"},
        {"functions missing", 1, 9, 6, none, "Wrong class of input 7"},
        {"catch settings as int16", 1, 9, 8,
         [] {
             return row<std::int16_t>(zqINT16_CLASS, {1, 2});
         },
         "Wrong class of input 9"},
        {"empty bound", 1, 9, 0, [] { return u32({}); }, "Empty input 1"},
        {"empty second", 1, 9, 1, [] { return u32({}); }, "Empty input 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Inputs in;
        if (c.replace >= 0) in.arrays[static_cast<std::size_t>(c.replace)] = c.with();
        extension_host::CallResult r = module().call(c.nlhs, in.view(c.nrhs));
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.errorText, c.text);
        EXPECT_TRUE(r.outputs.empty());
    }
}

}  // namespace
