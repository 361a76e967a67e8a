#pragma once
// The desktop host's array interface, as built-in and extension functions
// see it: N-D arrays of one class each (numeric, logical, char of UTF-16
// units, cells, structs with ordered field names, opaque values), created,
// read and released through free functions.
//
//   matrix::unique_zqarray_ptr a(zqCreateDoubleMatrix(1, 4, zqREAL));
//   zqGetPr(a.get())[0] = 1.0;
//   zqArray_tag* out = a.release();  // handed to the host
//
// Conventions at the edge:
// - Every array has at least two dimensions; trailing singleton dimensions
//   past the second are dropped, so a 2-by-3-by-1 array reports two.
// - Readers take null and answer as for an empty array of no class (count 0,
//   class zqUNKNOWN_CLASS, data null); creators and setters throw
//   std::invalid_argument on null, on a wrong class and on an index past the
//   end, and std::length_error when the element count overflows size_t.
// - Complex arrays keep their parts in separate blocks: zqGetData gives the
//   real part of every element, zqGetImagData the imaginary part.
// - Cells and struct fields are slots that own their value; a slot starts
//   unset (null) and setting a slot releases what it held.
// - Sparse arrays carry only the flag and their stored elements: a layer for
//   code that must refuse them, not for sparse arithmetic.
// - Nothing here uses a platform-specific call, so the layer builds for every
//   host platform the extension functions ship for.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct zqArray_tag;

using zqSize = std::size_t;
using zqChar = char16_t;
using zqLogical = bool;

// Class identifiers; the numbers are part of the host's interface.
enum zqClassID : int {
    zqUNKNOWN_CLASS = 0,
    zqCELL_CLASS = 1,
    zqSTRUCT_CLASS = 2,
    zqLOGICAL_CLASS = 3,
    zqCHAR_CLASS = 4,
    zqVOID_CLASS = 5,
    zqDOUBLE_CLASS = 6,
    zqSINGLE_CLASS = 7,
    zqINT8_CLASS = 8,
    zqUINT8_CLASS = 9,
    zqINT16_CLASS = 10,
    zqUINT16_CLASS = 11,
    zqINT32_CLASS = 12,
    zqUINT32_CLASS = 13,
    zqINT64_CLASS = 14,
    zqUINT64_CLASS = 15,
    zqFUNCTION_CLASS = 16,
    zqOPAQUE_CLASS = 17,
};

enum zqComplexity : int { zqREAL = 0, zqCOMPLEX = 1 };

// The error the host raises in the language: an identifier of colon-separated
// parts and a text. Thrown by the count checks below and by the extension
// error calls; the host (and the test runner) catch it at the call boundary.
class zqHostError : public std::runtime_error {
public:
    zqHostError(std::string identifier, const std::string& text);
    ~zqHostError() override;
    const std::string& identifier() const noexcept { return identifier_; }

private:
    std::string identifier_;
};

// A value of a class the host defines outside the numeric world (a string
// array, a handle). The array owns it; duplicating the array clones it.
class zqOpaqueValue {
public:
    virtual ~zqOpaqueValue();
    // Names the value's class in serialised form.
    virtual std::string className() const = 0;
    virtual std::unique_ptr<zqOpaqueValue> clone() const = 0;
    // A deterministic byte form of the value.
    virtual std::vector<std::uint8_t> serialize() const = 0;
};

// ---- creation (the caller owns the result until it hands it to the host)

// Numeric (and logical) arrays; zero-filled.
zqArray_tag* zqCreateNumericArray(zqSize ndim, const zqSize* dims, zqClassID classId, zqComplexity complexity);
zqArray_tag* zqCreateDoubleMatrix(zqSize m, zqSize n, zqComplexity complexity);
zqArray_tag* zqCreateDoubleScalar(double value);
zqArray_tag* zqCreateLogicalScalar(bool value);
// A char array of the given shape, every unit 0.
zqArray_tag* zqCreateCharArray(zqSize ndim, const zqSize* dims);
// A 1-by-N char row vector of a null-terminated UTF-16 text (1-by-0 for "").
zqArray_tag* zqCreateString_UTF16(const zqChar* text);
// A 1-by-N char row vector of a null-terminated 8-bit text, one unit per
// byte (Latin-1); meant for the ASCII texts of the extension functions.
zqArray_tag* zqCreateString(const char* text);
// A cell array of the given shape, every slot unset.
zqArray_tag* zqCreateCellArray(zqSize ndim, const zqSize* dims);
// A sparse m-by-n double matrix with room for nzmax stored elements.
zqArray_tag* zqCreateSparse(zqSize m, zqSize n, zqSize nzmax, zqComplexity complexity);
// An array of an opaque class: the given shape, one value for all of it.
zqArray_tag* zqCreateOpaque(zqSize ndim, const zqSize* dims, std::unique_ptr<zqOpaqueValue> value);
// A deep copy (cells, fields and opaque values included); null gives null.
zqArray_tag* zqDuplicateArray(const zqArray_tag* array);

// ---- shape and class

zqClassID zqGetClassID(const zqArray_tag* array);
bool zqIsChar(const zqArray_tag* array);
bool zqIsCell(const zqArray_tag* array);
bool zqIsStruct(const zqArray_tag* array);
bool zqIsLogical(const zqArray_tag* array);
bool zqIsDouble(const zqArray_tag* array);
// Numeric classes only (not logical, char, cell, struct or opaque).
bool zqIsNumeric(const zqArray_tag* array);
bool zqIsComplex(const zqArray_tag* array);
bool zqIsSparse(const zqArray_tag* array);
bool zqIsEmpty(const zqArray_tag* array);
// A logical array with exactly one element; ...True also needs it non-zero.
bool zqIsLogicalScalar(const zqArray_tag* array);
bool zqIsLogicalScalarTrue(const zqArray_tag* array);
zqSize zqGetNumberOfDimensions(const zqArray_tag* array);
// Null for a null array.
const zqSize* zqGetDimensions(const zqArray_tag* array);
zqSize zqGetNumberOfElements(const zqArray_tag* array);
zqSize zqGetM(const zqArray_tag* array);
// The product of every dimension after the first.
zqSize zqGetN(const zqArray_tag* array);
// Bytes per element of one data block (one part of a complex array); 0 for
// cells, structs and opaque arrays.
zqSize zqGetElementSize(const zqArray_tag* array);

// ---- data

// The (real) data block: n elements of the class's element type, stored
// elements for a sparse array; null for cells, structs, opaque and empty
// arrays.
void* zqGetData(const zqArray_tag* array);
void* zqGetImagData(const zqArray_tag* array);
// The real part of a double array, null for any other class.
double* zqGetPr(const zqArray_tag* array);
zqOpaqueValue* zqGetOpaque(const zqArray_tag* array);

// ---- cells

// The value in slot index, null when unset or past the end.
zqArray_tag* zqGetCell(const zqArray_tag* cell, zqSize index);
// Takes ownership of value (which may be null to unset the slot).
void zqSetCell(zqArray_tag* cell, zqSize index, zqArray_tag* value);

// ---- structs

int zqGetNumberOfFields(const zqArray_tag* structArray);
// Null past the end.
const char* zqGetFieldNameByNumber(const zqArray_tag* structArray, int field);
// -1 when the struct has no such field.
int zqGetFieldNumber(const zqArray_tag* structArray, const char* name);
// The value of field number field of element index, null when unset.
zqArray_tag* zqGetFieldByNumber(const zqArray_tag* structArray, zqSize index, int field);
// Takes ownership of value (null unsets the slot).
void zqSetFieldByNumber(zqArray_tag* structArray, zqSize index, int field, zqArray_tag* value);

// A 1-by-N uint8 row holding the array in the layer's byte form (below);
// equal arrays give equal bytes on every platform.
//
//   array  := class:u8 flags:u8 (bit 0 complex, bit 1 sparse)
//             ndim:u32 dims:u64[ndim] body
//   body   := numeric, logical, char: the data block, then the imaginary
//             block of a complex array, each as stored (little-endian)
//             sparse: count:u64 then the stored elements likewise
//             cell:   per slot, 0x00 (unset) or 0x01 array
//             struct: nfields:u32, per field len:u32 name bytes, then per
//                     element and field 0x00 or 0x01 array
//             opaque: len:u32 class name, len:u64 value bytes
//   result := "ZQS" 0x01 array; every integer little-endian.
zqArray_tag* zqSerialize(const zqArray_tag* array);

namespace matrix {

// Releases an array and everything it owns; null is fine.
void destroyArray(zqArray_tag* array);

struct ArrayDeleter {
    void operator()(zqArray_tag* array) const noexcept { destroyArray(array); }
};
using unique_zqarray_ptr = std::unique_ptr<zqArray_tag, ArrayDeleter>;

namespace detail {

// A struct array of the given shape and field names (in this order, names
// unique), every slot unset.
zqArray_tag* do_create_struct(zqSize ndim, const zqSize* dims, int nfields, const char* const* fieldNames);
// Like zqCreateNumericArray, but the data is left uninitialised (for arrays
// about to be filled whole).
zqArray_tag* do_create_uninitnumeric(zqSize ndim, const zqSize* dims, zqClassID classId, zqComplexity complexity);

// The host's argument-count errors; they throw zqHostError and do not return.
[[noreturn]] void error_maxlhs();
[[noreturn]] void error_maxrhs();
[[noreturn]] void error_minrhs();

}  // namespace detail
}  // namespace matrix

// Identifiers and texts of the count errors.
namespace zq::errors {
inline constexpr const char* kMaxLhsId = "zq:host:TooManyOutputs";
inline constexpr const char* kMaxLhsText = "Too many output arguments.";
inline constexpr const char* kMaxRhsId = "zq:host:TooManyInputs";
inline constexpr const char* kMaxRhsText = "Too many input arguments.";
inline constexpr const char* kMinRhsId = "zq:host:NotEnoughInputs";
inline constexpr const char* kMinRhsText = "Not enough input arguments.";
}  // namespace zq::errors
