#pragma once
// Value-level helpers over the host array layer (zq.h): scalars read as
// doubles, 2-D cell matrices, struct fields by name and UTF-16 texts of char
// arrays. Built only on the layer's public functions.
//
//   matrix::unique_zqarray_ptr text = matrix::create(u"abc", 3);
//   std::u16string back = matrix::get_ustring(text.get());   // u"abc"

#include <string>

#include "zq/zq.h"

// Exactly one element (of any class).
bool zqIsScalar(const zqArray_tag* array);
// The first element's real part as a double, for numeric, logical and char
// arrays; 0.0 for null, empty arrays and every other class.
double zqGetScalar(const zqArray_tag* array);
// An m-by-n cell array, every slot unset.
zqArray_tag* zqCreateCellMatrix(zqSize m, zqSize n);
// The value of field name of element index; null when the struct has no such
// field, the slot is unset or the index is past the end.
zqArray_tag* zqGetField(const zqArray_tag* structArray, zqSize index, const char* name);
// Takes ownership of value; throws std::invalid_argument (and releases value)
// when the struct has no such field.
void zqSetField(zqArray_tag* structArray, zqSize index, const char* name, zqArray_tag* value);

namespace matrix {

// A 1-by-length char row of the given UTF-16 units (1-by-0 for length 0).
unique_zqarray_ptr create(const zqChar* units, zqSize length);
// The units of a char array in storage order; empty for null and for arrays
// of any other class.
std::u16string get_ustring(const zqArray_tag* array);

}  // namespace matrix
