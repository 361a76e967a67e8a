#pragma once
// Sample values of the thirteen property value types, and vector
// properties built from them (a bool list from bytes), for the tests.

#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "asyncioplugin/kit/device/DeviceProperties.h"

namespace asyncioplugin::kit::device::test {

using ValueTypes = ::testing::Types<bool, std::string, std::u16string, double, float, unsigned long, long, unsigned int,
                                    int, unsigned short, short, unsigned char, signed char>;

// Three values, not all equal, of T.
template <typename T>
std::vector<T> samples() {
    if constexpr (std::is_same_v<T, bool>)
        return {true, false, true};
    else if constexpr (std::is_same_v<T, std::string>)
        return {"alpha", "", "a text longer than fifteen characters"};
    else if constexpr (std::is_same_v<T, std::u16string>)
        return {u"\u00e9t\u00e9", u"", u"x"};
    else if constexpr (std::is_floating_point_v<T>)
        return {T(1.5), T(-0.25), T(1e30)};
    else if constexpr (std::is_signed_v<T>)
        return {T(-1), T(0), std::numeric_limits<T>::max()};
    else
        return {T(1), T(0), std::numeric_limits<T>::max()};
}

template <typename T>
std::unique_ptr<TVectorProperty<T>> vectorOf(const char* name, const std::vector<T>& values) {
    if constexpr (std::is_same_v<T, bool>) {
        const std::vector<unsigned char> bytes(values.begin(), values.end());
        return std::make_unique<TVectorProperty<bool>>(name, bytes.data(), bytes.size());
    } else {
        return std::make_unique<TVectorProperty<T>>(name, values.data(), values.size());
    }
}

}  // namespace asyncioplugin::kit::device::test
