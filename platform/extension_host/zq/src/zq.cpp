/*
 * Stores every host array in one record and implements the functions that create, read, copy,
 * serialise and release it. New shapes go through shaped, which normalises the dimensions and
 * counts the elements; the creator then adds data blocks, slots or an opaque value, depending on
 * the class. The record stays in a unique_ptr while it is being built and leaves as a raw pointer
 * at the end, so an exception on the way leaks nothing. Nested arrays are owned through slots, so
 * copying, serialising and destroying all recurse through them.
 */
#include "zq/zq.h"

#include <cstring>
#include <limits>
#include <new>

// Which members are in use depends on classId: real and imag for numeric, logical and char data,
// slots for cells and structs, opaque for opaque values. The creators leave at least two entries
// in dims, which zqGetM relies on when it reads dims[0].
struct zqArray_tag {
    zqClassID classId = zqUNKNOWN_CLASS;
    bool complex = false;
    bool sparse = false;
    std::vector<zqSize> dims;
    zqSize elements = 0;  // product of dims
    // Equals elements for full data and nzmax for a sparse array; it stays 0 for cells, structs
    // and opaque values.
    zqSize stored = 0;    // elements held in each data block
    // Raw bytes of the element type, null when there are none. Array new of unsigned char is
    // aligned well enough for the double access in zqGetPr.
    std::unique_ptr<unsigned char[]> real;
    std::unique_ptr<unsigned char[]> imag;
    // Cells: one slot per element; structs: element-major, one per field.
    std::vector<matrix::unique_zqarray_ptr> slots;
    std::vector<std::string> fieldNames;
    std::unique_ptr<zqOpaqueValue> opaque;
};

zqHostError::zqHostError(std::string identifier, const std::string& text)
    : std::runtime_error(text), identifier_(std::move(identifier)) {}
zqHostError::~zqHostError() = default;

zqOpaqueValue::~zqOpaqueValue() = default;

namespace {

// Size 0 marks a class without data blocks, and createNumeric uses it to reject such classes.
zqSize elementSize(zqClassID classId) {
    switch (classId) {
    case zqLOGICAL_CLASS:
    case zqINT8_CLASS:
    case zqUINT8_CLASS: return 1;
    case zqCHAR_CLASS:
    case zqINT16_CLASS:
    case zqUINT16_CLASS: return 2;
    case zqSINGLE_CLASS:
    case zqINT32_CLASS:
    case zqUINT32_CLASS: return 4;
    case zqDOUBLE_CLASS:
    case zqINT64_CLASS:
    case zqUINT64_CLASS: return 8;
    default: return 0;
    }
}

// Dividing first finds the overflow without performing it. With a 64-bit size and b = 8, the
// largest a accepted is 2^61 - 1.
zqSize checkedProduct(zqSize a, zqSize b) {
    if (b != 0 && a > std::numeric_limits<zqSize>::max() / b) throw std::length_error("zq: array size overflows");
    return a * b;
}

// Brings the dimensions into the one form the other functions expect: {2, 3, 1} becomes {2, 3},
// {5} becomes {5, 1}, and no dimensions at all give {0, 0}. The first two places are never
// dropped, so {1, 1, 1} ends as {1, 1}.
std::unique_ptr<zqArray_tag> shaped(zqClassID classId, zqSize ndim, const zqSize* dims) {
    if (ndim > 0 && dims == nullptr) throw std::invalid_argument("zq: dimensions missing");
    auto a = std::make_unique<zqArray_tag>();
    a->classId = classId;
    a->dims.assign(dims, dims + ndim);
    while (a->dims.size() > 2 && a->dims.back() == 1) a->dims.pop_back();
    if (a->dims.empty()) a->dims = {0, 0};
    if (a->dims.size() == 1) a->dims.push_back(1);
    a->elements = 1;
    for (zqSize d : a->dims) a->elements = checkedProduct(a->elements, d);
    return a;
}

std::unique_ptr<unsigned char[]> block(zqSize bytes, bool zeroed) {
    if (bytes == 0) return nullptr;
    return zeroed ? std::unique_ptr<unsigned char[]>(new unsigned char[bytes]())
                  : std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
}

// classId and complex must be set beforehand, since they decide the block size and whether imag
// exists. A request for no bytes leaves the blocks null.
void allocateData(zqArray_tag& a, zqSize stored, bool zeroed) {
    zqSize bytes = checkedProduct(stored, elementSize(a.classId));
    a.stored = stored;
    a.real = block(bytes, zeroed);
    if (a.complex) a.imag = block(bytes, zeroed);
}

zqArray_tag* createNumeric(zqSize ndim, const zqSize* dims, zqClassID classId, zqComplexity complexity, bool zeroed) {
    // Char has an element size too, so it needs its own test.
    if (elementSize(classId) == 0 || classId == zqCHAR_CLASS)
        throw std::invalid_argument("zq: not a numeric or logical class");
    auto a = shaped(classId, ndim, dims);
    // A logical array is made real even when a complex one is asked for.
    a->complex = complexity == zqCOMPLEX && classId != zqLOGICAL_CLASS;
    allocateData(*a, a->elements, zeroed);
    return a.release();
}

zqArray_tag& require(zqArray_tag* a) {
    if (a == nullptr) throw std::invalid_argument("zq: null array");
    return *a;
}

// Maps an element and a field to a position in slots, where the fields of one element lie
// together. With 3 fields, element 2 and field 1 give 2 * 3 + 1 = 7.
zqSize slotIndex(const zqArray_tag& a, zqSize index, int field) {
    if (index >= a.elements || field < 0 || static_cast<std::size_t>(field) >= a.fieldNames.size())
        throw std::invalid_argument("zq: struct slot out of range");
    return index * a.fieldNames.size() + static_cast<zqSize>(field);
}

zqArray_tag* createText(const std::u16string& units) {
    zqSize dims[2] = {1, units.size()};
    auto a = shaped(zqCHAR_CLASS, 2, dims);
    // The block can stay unzeroed because the copy below fills every unit.
    allocateData(*a, a->elements, false);
    if (!units.empty()) std::memcpy(a->real.get(), units.data(), units.size() * sizeof(zqChar));
    return a.release();
}

// Collects the bytes of one serialisation. Nested arrays append to the same Writer, so their bytes
// land in the order they are visited.
class Writer {
public:
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u32(std::uint32_t v) { put(v, 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void bytes(const void* p, zqSize n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        if (n != 0) out_.insert(out_.end(), b, b + n);
    }
    std::vector<std::uint8_t>& result() { return out_; }

private:
    // Shifting puts the low byte first whatever the platform's byte order: 0x0102 written as four
    // bytes is 02 01 00 00.
    void put(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    std::vector<std::uint8_t> out_;
};

void serializeArray(Writer& w, const zqArray_tag& a);

void serializeSlot(Writer& w, const matrix::unique_zqarray_ptr& slot) {
    w.u8(slot ? 1 : 0);
    if (slot) serializeArray(w, *slot);
}

// Writes class, flags and shape, then whatever the class stores. A 1-by-1 real double takes 1 + 1
// + 4 + 16 + 8 = 30 bytes here, and zqSerialize puts 4 more in front.
void serializeArray(Writer& w, const zqArray_tag& a) {
    w.u8(static_cast<std::uint8_t>(a.classId));
    w.u8(static_cast<std::uint8_t>((a.complex ? 1 : 0) | (a.sparse ? 2 : 0)));
    w.u32(static_cast<std::uint32_t>(a.dims.size()));
    for (zqSize d : a.dims) w.u64(d);
    if (a.classId == zqCELL_CLASS) {
        for (const auto& s : a.slots) serializeSlot(w, s);
    } else if (a.classId == zqSTRUCT_CLASS) {
        w.u32(static_cast<std::uint32_t>(a.fieldNames.size()));
        for (const auto& name : a.fieldNames) {
            w.u32(static_cast<std::uint32_t>(name.size()));
            w.bytes(name.data(), name.size());
        }
        // No slot count is written, because it follows from the dimensions and the number of
        // fields.
        for (const auto& s : a.slots) serializeSlot(w, s);
    } else if (a.opaque) {
        std::string name = a.opaque->className();
        std::vector<std::uint8_t> value = a.opaque->serialize();
        w.u32(static_cast<std::uint32_t>(name.size()));
        w.bytes(name.data(), name.size());
        w.u64(value.size());
        w.bytes(value.data(), value.size());
    } else {
        // The dimensions do not tell how many elements a sparse array stores, so the count is
        // written out.
        if (a.sparse) w.u64(a.stored);
        zqSize bytes = a.stored * elementSize(a.classId);
        w.bytes(a.real.get(), bytes);
        if (a.complex) w.bytes(a.imag.get(), bytes);
    }
}

[[noreturn]] void hostError(const char* id, const char* text) { throw zqHostError(id, text); }

}  // namespace

zqArray_tag* zqCreateNumericArray(zqSize ndim, const zqSize* dims, zqClassID classId, zqComplexity complexity) {
    return createNumeric(ndim, dims, classId, complexity, true);
}

zqArray_tag* zqCreateDoubleMatrix(zqSize m, zqSize n, zqComplexity complexity) {
    zqSize dims[2] = {m, n};
    return createNumeric(2, dims, zqDOUBLE_CLASS, complexity, true);
}

zqArray_tag* zqCreateDoubleScalar(double value) {
    zqArray_tag* a = zqCreateDoubleMatrix(1, 1, zqREAL);
    *zqGetPr(a) = value;
    return a;
}

zqArray_tag* zqCreateLogicalScalar(bool value) {
    zqSize dims[2] = {1, 1};
    zqArray_tag* a = createNumeric(2, dims, zqLOGICAL_CLASS, zqREAL, true);
    a->real[0] = value ? 1 : 0;
    return a;
}

zqArray_tag* zqCreateCharArray(zqSize ndim, const zqSize* dims) {
    auto a = shaped(zqCHAR_CLASS, ndim, dims);
    allocateData(*a, a->elements, true);
    return a.release();
}

zqArray_tag* zqCreateString_UTF16(const zqChar* text) {
    if (text == nullptr) throw std::invalid_argument("zq: null text");
    // The text ends at its first zero unit, so an embedded zero cannot be carried in.
    return createText(std::u16string(text));
}

zqArray_tag* zqCreateString(const char* text) {
    if (text == nullptr) throw std::invalid_argument("zq: null text");
    std::u16string units;
    // Going through unsigned char keeps bytes above 0x7F in Latin-1: 0xE9 becomes unit 0x00E9,
    // where a signed char would widen to 0xFFE9.
    for (const char* p = text; *p != '\0'; ++p) units.push_back(static_cast<unsigned char>(*p));
    return createText(units);
}

zqArray_tag* zqCreateCellArray(zqSize ndim, const zqSize* dims) {
    auto a = shaped(zqCELL_CLASS, ndim, dims);
    a->slots.resize(a->elements);
    return a.release();
}

zqArray_tag* zqCreateSparse(zqSize m, zqSize n, zqSize nzmax, zqComplexity complexity) {
    zqSize dims[2] = {m, n};
    auto a = shaped(zqDOUBLE_CLASS, 2, dims);
    a->sparse = true;
    a->complex = complexity == zqCOMPLEX;
    // Room is made for nzmax elements while elements stays m * n, so code that walks the data
    // block must not use the element count as its length.
    allocateData(*a, nzmax, true);
    return a.release();
}

zqArray_tag* zqCreateOpaque(zqSize ndim, const zqSize* dims, std::unique_ptr<zqOpaqueValue> value) {
    if (!value) throw std::invalid_argument("zq: null opaque value");
    auto a = shaped(zqOPAQUE_CLASS, ndim, dims);
    a->opaque = std::move(value);
    return a.release();
}

zqArray_tag* zqDuplicateArray(const zqArray_tag* array) {
    if (array == nullptr) return nullptr;
    auto a = std::make_unique<zqArray_tag>();
    a->classId = array->classId;
    a->complex = array->complex;
    a->sparse = array->sparse;
    a->dims = array->dims;
    a->elements = array->elements;
    a->fieldNames = array->fieldNames;
    // classId and complex are already copied, as allocateData needs them. The blocks stay unzeroed
    // because the copies below overwrite them whole.
    allocateData(*a, array->stored, false);
    zqSize bytes = array->stored * elementSize(array->classId);
    if (bytes != 0) std::memcpy(a->real.get(), array->real.get(), bytes);
    if (bytes != 0 && array->complex) std::memcpy(a->imag.get(), array->imag.get(), bytes);
    a->slots.reserve(array->slots.size());
    // A null slot duplicates to null, so unset slots stay unset and the others keep their
    // positions.
    for (const auto& s : array->slots) a->slots.emplace_back(zqDuplicateArray(s.get()));
    if (array->opaque) a->opaque = array->opaque->clone();
    return a.release();
}

zqClassID zqGetClassID(const zqArray_tag* array) { return array ? array->classId : zqUNKNOWN_CLASS; }
bool zqIsChar(const zqArray_tag* array) { return zqGetClassID(array) == zqCHAR_CLASS; }
bool zqIsCell(const zqArray_tag* array) { return zqGetClassID(array) == zqCELL_CLASS; }
bool zqIsStruct(const zqArray_tag* array) { return zqGetClassID(array) == zqSTRUCT_CLASS; }
bool zqIsLogical(const zqArray_tag* array) { return zqGetClassID(array) == zqLOGICAL_CLASS; }
bool zqIsDouble(const zqArray_tag* array) { return zqGetClassID(array) == zqDOUBLE_CLASS; }

bool zqIsNumeric(const zqArray_tag* array) {
    zqClassID c = zqGetClassID(array);
    // The integer classes are numbered 8 to 15 without a gap, so a range test covers them; a class
    // number added in that range would count as numeric.
    return c == zqDOUBLE_CLASS || c == zqSINGLE_CLASS || (c >= zqINT8_CLASS && c <= zqUINT64_CLASS);
}

bool zqIsComplex(const zqArray_tag* array) { return array != nullptr && array->complex; }
bool zqIsSparse(const zqArray_tag* array) { return array != nullptr && array->sparse; }
bool zqIsEmpty(const zqArray_tag* array) { return zqGetNumberOfElements(array) == 0; }

bool zqIsLogicalScalar(const zqArray_tag* array) { return zqIsLogical(array) && array->elements == 1; }

bool zqIsLogicalScalarTrue(const zqArray_tag* array) {
    // The sparse test comes before real[0] because one element in the shape does not mean that a
    // sparse array stores one.
    return zqIsLogicalScalar(array) && !array->sparse && array->real[0] != 0;
}

zqSize zqGetNumberOfDimensions(const zqArray_tag* array) { return array ? array->dims.size() : 0; }
const zqSize* zqGetDimensions(const zqArray_tag* array) { return array ? array->dims.data() : nullptr; }
zqSize zqGetNumberOfElements(const zqArray_tag* array) { return array ? array->elements : 0; }
zqSize zqGetM(const zqArray_tag* array) { return array ? array->dims[0] : 0; }

zqSize zqGetN(const zqArray_tag* array) {
    if (array == nullptr) return 0;
    // A 2-by-3-by-4 array gives 3 * 4 = 12 here, so M times N still matches the element count.
    zqSize n = 1;
    for (std::size_t i = 1; i < array->dims.size(); ++i) n *= array->dims[i];
    return n;
}

zqSize zqGetElementSize(const zqArray_tag* array) { return array ? elementSize(array->classId) : 0; }

void* zqGetData(const zqArray_tag* array) { return array ? array->real.get() : nullptr; }
void* zqGetImagData(const zqArray_tag* array) { return array ? array->imag.get() : nullptr; }

double* zqGetPr(const zqArray_tag* array) {
    // A sparse double array gets a pointer here too, but it covers only the stored elements.
    return zqIsDouble(array) ? reinterpret_cast<double*>(array->real.get()) : nullptr;
}

zqOpaqueValue* zqGetOpaque(const zqArray_tag* array) { return array ? array->opaque.get() : nullptr; }

zqArray_tag* zqGetCell(const zqArray_tag* cell, zqSize index) {
    if (!zqIsCell(cell) || index >= cell->slots.size()) return nullptr;
    // The cell keeps ownership; the pointer is good until the slot is set again or the cell is
    // released.
    return cell->slots[index].get();
}

void zqSetCell(zqArray_tag* cell, zqSize index, zqArray_tag* value) {
    // Taking ownership before the checks means that a throw below still releases value.
    matrix::unique_zqarray_ptr owned(value);
    zqArray_tag& a = require(cell);
    if (a.classId != zqCELL_CLASS || index >= a.slots.size()) throw std::invalid_argument("zq: cell slot out of range");
    a.slots[index] = std::move(owned);
}

int zqGetNumberOfFields(const zqArray_tag* structArray) {
    return zqIsStruct(structArray) ? static_cast<int>(structArray->fieldNames.size()) : 0;
}

const char* zqGetFieldNameByNumber(const zqArray_tag* structArray, int field) {
    if (field < 0 || field >= zqGetNumberOfFields(structArray)) return nullptr;
    return structArray->fieldNames[static_cast<std::size_t>(field)].c_str();
}

int zqGetFieldNumber(const zqArray_tag* structArray, const char* name) {
    if (name == nullptr) return -1;
    // The field count is 0 for null and for an array that is not a struct, so the loop is then
    // skipped and the answer is -1.
    for (int f = 0; f < zqGetNumberOfFields(structArray); ++f)
        if (structArray->fieldNames[static_cast<std::size_t>(f)] == name) return f;
    return -1;
}

zqArray_tag* zqGetFieldByNumber(const zqArray_tag* structArray, zqSize index, int field) {
    if (!zqIsStruct(structArray) || index >= structArray->elements || field < 0 ||
        field >= zqGetNumberOfFields(structArray))
        return nullptr;
    // slotIndex throws on a bad position, so the conditions above rule those out first and give
    // null instead.
    return structArray->slots[slotIndex(*structArray, index, field)].get();
}

void zqSetFieldByNumber(zqArray_tag* structArray, zqSize index, int field, zqArray_tag* value) {
    // Owned from the first line, as in zqSetCell, because both require and slotIndex can throw.
    matrix::unique_zqarray_ptr owned(value);
    zqArray_tag& a = require(structArray);
    if (a.classId != zqSTRUCT_CLASS) throw std::invalid_argument("zq: not a struct array");
    a.slots[slotIndex(a, index, field)] = std::move(owned);
}

zqArray_tag* zqSerialize(const zqArray_tag* array) {
    if (array == nullptr) throw std::invalid_argument("zq: null array");
    Writer w;
    w.bytes("ZQS\x01", 4);
    serializeArray(w, *array);
    std::vector<std::uint8_t>& bytes = w.result();
    zqSize dims[2] = {1, bytes.size()};
    zqArray_tag* out = createNumeric(2, dims, zqUINT8_CLASS, zqREAL, false);
    std::memcpy(out->real.get(), bytes.data(), bytes.size());
    return out;
}

namespace matrix {

// Deleting the record destroys its slots, whose deleter calls this function again for each nested
// array.
void destroyArray(zqArray_tag* array) { delete array; }

namespace detail {

zqArray_tag* do_create_struct(zqSize ndim, const zqSize* dims, int nfields, const char* const* fieldNames) {
    if (nfields < 0 || (nfields > 0 && fieldNames == nullptr)) throw std::invalid_argument("zq: field names missing");
    auto a = shaped(zqSTRUCT_CLASS, ndim, dims);
    for (int f = 0; f < nfields; ++f) {
        if (fieldNames[f] == nullptr || *fieldNames[f] == '\0') throw std::invalid_argument("zq: empty field name");
        // Lookup by name stops at the first match, so a second field of the same name could not be
        // reached by it.
        for (const auto& known : a->fieldNames)
            if (known == fieldNames[f]) throw std::invalid_argument("zq: repeated field name");
        a->fieldNames.emplace_back(fieldNames[f]);
    }
    // Checked once more because the element count can fit in size_t while its product with the
    // field count does not. Without fields there are no slots, whatever the shape.
    a->slots.resize(checkedProduct(a->elements, static_cast<zqSize>(nfields)));
    return a.release();
}

zqArray_tag* do_create_uninitnumeric(zqSize ndim, const zqSize* dims, zqClassID classId, zqComplexity complexity) {
    return createNumeric(ndim, dims, classId, complexity, false);
}

void error_maxlhs() { hostError(zq::errors::kMaxLhsId, zq::errors::kMaxLhsText); }
void error_maxrhs() { hostError(zq::errors::kMaxRhsId, zq::errors::kMaxRhsText); }
void error_minrhs() { hostError(zq::errors::kMinRhsId, zq::errors::kMinRhsText); }

}  // namespace detail
}  // namespace matrix
