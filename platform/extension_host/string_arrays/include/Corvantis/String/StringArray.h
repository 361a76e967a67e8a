#pragma once
// The host's string arrays: N-D arrays whose elements are UTF-16 texts or
// the missing value, carried as an opaque class of the host array layer.
//
//   matrix::unique_zqarray_ptr s(Corvantis::String::createStringArray(1, 2));
//   Corvantis::String::setString(s.get(), 0, u"first");
//   Corvantis::String::setMissing(s.get(), 1);
//   for (const auto& e : Corvantis::String::getString(s.get())) ...
//
// A new string array holds empty texts. The setters throw
// std::invalid_argument for an array that is not a string array or an index
// past the end.

#include <string>
#include <vector>

#include "zq/zq.h"

namespace Corvantis::String {

// One element as the view shows it; data points into the array and stays
// valid until the array changes or is released.
struct StringElement {
    bool missing = false;
    zqSize length = 0;
    const zqChar* data = nullptr;
};

using StringArrayView = std::vector<StringElement>;

bool isString(const zqArray_tag* array);
// The elements in linear order; empty for anything that is not a string array.
StringArrayView getString(const zqArray_tag* array);

zqArray_tag* createStringArray(zqSize rows, zqSize cols);
void setString(zqArray_tag* array, zqSize index, const std::u16string& text);
void setMissing(zqArray_tag* array, zqSize index);

}  // namespace Corvantis::String
