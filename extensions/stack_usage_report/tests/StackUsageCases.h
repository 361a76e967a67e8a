#pragma once
// The case table of the stack-usage function, shared by its unit tests and by
// the case program that runs on the other platforms. Plain C++, no test
// framework: it builds wherever the function does.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extension_host/ExtensionModule.h"

namespace stack_usage_cases {

using matrix::unique_zqarray_ptr;

template <class T>
unique_zqarray_ptr row(zqClassID c, std::vector<T> values) {
    zqSize dims[2] = {1, values.size()};
    unique_zqarray_ptr a(zqCreateNumericArray(2, dims, c, zqREAL));
    if (!values.empty()) std::memcpy(zqGetData(a.get()), values.data(), values.size() * sizeof(T));
    return a;
}

inline unique_zqarray_ptr u32(std::vector<std::uint32_t> v) { return row(zqUINT32_CLASS, std::move(v)); }
inline unique_zqarray_ptr i32(std::vector<std::int32_t> v) { return row(zqINT32_CLASS, std::move(v)); }
inline unique_zqarray_ptr u64(std::vector<std::uint64_t> v) { return row(zqUINT64_CLASS, std::move(v)); }
inline unique_zqarray_ptr f64(std::vector<double> v) { return row(zqDOUBLE_CLASS, std::move(v)); }

// The nine inputs of a valid call; a case replaces single ones.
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
    std::vector<const zqArray_tag*> view(std::size_t count) const {
        std::vector<const zqArray_tag*> v;
        for (std::size_t i = 0; i < count; ++i) v.push_back(arrays[i % arrays.size()].get());
        return v;
    }
};

struct Replacement {
    int input;  // from 0
    std::function<unique_zqarray_ptr()> make;
};

struct Case {
    std::string name;
    int nlhs;
    std::size_t nrhs;
    std::vector<Replacement> replace;
    bool fails;
    std::string expected;  // the error text, or the output in canonical form
};

inline std::vector<Case> cases() {
    auto none = [] { return unique_zqarray_ptr(); };
    auto cell = [] {
        zqSize d[2] = {1, 1};
        return unique_zqarray_ptr(zqCreateCellArray(2, d));
    };
    return {
        // 1 is task and function: a task. ~5 is above the bound: its
        // complement 5 is a task, handed on as its own identifier. 9 is
        // nowhere: skipped. The catch value keeps its low 32 bits; the
        // repeated catch identifier takes the later setting.
        {"routing",
         1,
         9,
         {},
         false,
         "cell[1x6]{'StackData(100,7)','catch(3)=6','runTask(1,10,0.5,null)','runFunction(2,20,1)',"
         "'runCatch(3,48,1.5)','runTask(4294967290,40,2,null)'}"},
        {"no samples",
         1,
         9,
         {{2, [] { return u32({}); }}, {3, [] { return u64({}); }}, {4, [] { return f64({}); }}},
         false,
         "cell[1x2]{'StackData(100,7)','catch(3)=6'}"},
        {"eight inputs", 1, 8, {}, true, "Wrong number of inputs"},
        {"ten inputs", 1, 10, {}, true, "Wrong number of inputs"},
        {"eight inputs, no output", 0, 8, {}, true, "Wrong number of inputs"},
        {"no output", 0, 9, {}, true, "Wrong number of outputs"},
        {"two outputs", 2, 9, {}, true, "Wrong number of outputs"},
        {"values short",
         1,
         9,
         {{3,
           [] {
               return u64({1, 2});
           }}},
         true,
         "Wrong number of samples"},
        {"times short", 1, 9, {{4, [] { return f64({1}); }}}, true, "Wrong number of samples"},
        {"times long",
         1,
         9,
         {{4,
           [] {
               return f64({1, 2, 3, 4, 5, 6});
           }}},
         true,
         "Wrong number of samples"},
        {"catch settings short", 1, 9, {{8, [] { return i32({1}); }}}, true, "Wrong number of catch setting"},
        // The checks of element size and emptiness come after the counts.
        {"catch settings short and bound as double",
         1,
         9,
         {{8, [] { return i32({1}); }}, {0, [] { return f64({100}); }}},
         true,
         "Wrong number of catch setting"},
        {"bound as double", 1, 9, {{0, [] { return f64({100}); }}}, true, "Wrong class of input 1"},
        {"sample ids as uint8",
         1,
         9,
         {{2,
           [] {
               return row<std::uint8_t>(zqUINT8_CLASS, {1, 2, 3, 4, 5});
           }}},
         true,
         "Wrong class of input 3"},
        {"values as uint32",
         1,
         9,
         {{3,
           [] {
               return u32({1, 2, 3, 4, 5});
           }}},
         true,
         "Wrong class of input 4"},
        {"times as single",
         1,
         9,
         {{4,
           [] {
               return row<float>(zqSINGLE_CLASS, {1, 2, 3, 4, 5});
           }}},
         true,
         "Wrong class of input 5"},
        {"tasks as cell", 1, 9, {{5, cell}}, true, "Wrong class of input 6"},
        {"functions missing", 1, 9, {{6, none}}, true, "Wrong class of input 7"},
        {"catch settings as int16",
         1,
         9,
         {{8,
           [] {
               return row<std::int16_t>(zqINT16_CLASS, {1, 2});
           }}},
         true,
         "Wrong class of input 9"},
        {"empty bound", 1, 9, {{0, [] { return u32({}); }}}, true, "Empty input 1"},
        {"empty second", 1, 9, {{1, [] { return u32({}); }}}, true, "Empty input 2"},
    };
}

// Runs one case; empty when it passes, else what went wrong.
inline std::string run(const extension_host::ExtensionModule& module, const Case& c) {
    Inputs in;
    for (const auto& r : c.replace) in.arrays[static_cast<std::size_t>(r.input)] = r.make();
    extension_host::CallResult result = module.call(c.nlhs, in.view(c.nrhs));
    if (c.fails) {
        if (!result.failed) return "succeeded, expected \"" + c.expected + "\"";
        if (result.errorText != c.expected)
            return "failed with \"" + result.errorText + "\", expected \"" + c.expected + "\"";
        if (!result.outputs.empty()) return "failed but left outputs";
        return "";
    }
    if (result.failed) return "failed with \"" + result.errorText + "\"";
    std::string got = extension_host::toText(result.outputs.at(0).get());
    return got == c.expected ? "" : "gave " + got + ", expected " + c.expected;
}

}  // namespace stack_usage_cases
