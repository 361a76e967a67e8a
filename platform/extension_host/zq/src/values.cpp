/*
 * Builds convenience calls on the public array functions alone, without relying on how an array is
 * laid out: reading a first element as a double, reaching struct fields by name, and converting
 * between char arrays and UTF-16 texts. The field helpers turn the name into a number and then
 * hand over to the by-number functions.
 */
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "zq/zq_values.h"

namespace {

// Copying the bytes into a T reads the value without accessing the block through a cast pointer.
template <class T>
double firstAsDouble(const void* data) {
    T value;
    std::memcpy(&value, data, sizeof value);
    return static_cast<double>(value);
}

}  // namespace

bool zqIsScalar(const zqArray_tag* array) { return array != nullptr && zqGetNumberOfElements(array) == 1; }

double zqGetScalar(const zqArray_tag* array) {
    const void* data = zqGetData(array);
    if (data == nullptr || zqGetNumberOfElements(array) == 0) return 0.0;
    switch (zqGetClassID(array)) {
    case zqLOGICAL_CLASS: return firstAsDouble<bool>(data);
    case zqCHAR_CLASS: return firstAsDouble<char16_t>(data);
    case zqDOUBLE_CLASS: return firstAsDouble<double>(data);
    case zqSINGLE_CLASS: return firstAsDouble<float>(data);
    case zqINT8_CLASS: return firstAsDouble<std::int8_t>(data);
    case zqUINT8_CLASS: return firstAsDouble<std::uint8_t>(data);
    case zqINT16_CLASS: return firstAsDouble<std::int16_t>(data);
    case zqUINT16_CLASS: return firstAsDouble<std::uint16_t>(data);
    case zqINT32_CLASS: return firstAsDouble<std::int32_t>(data);
    case zqUINT32_CLASS: return firstAsDouble<std::uint32_t>(data);
    // A double holds every integer exactly only up to 2^53, so 9007199254740993 comes back as
    // 9007199254740992.
    case zqINT64_CLASS: return firstAsDouble<std::int64_t>(data);
    case zqUINT64_CLASS: return firstAsDouble<std::uint64_t>(data);
    default: return 0.0;
    }
}

zqArray_tag* zqCreateCellMatrix(zqSize m, zqSize n) {
    const zqSize dims[2] = {m, n};
    return zqCreateCellArray(2, dims);
}

zqArray_tag* zqGetField(const zqArray_tag* structArray, zqSize index, const char* name) {
    const int field = zqGetFieldNumber(structArray, name);
    if (field < 0 || index >= zqGetNumberOfElements(structArray)) return nullptr;
    return zqGetFieldByNumber(structArray, index, field);
}

void zqSetField(zqArray_tag* structArray, zqSize index, const char* name, zqArray_tag* value) {
    const int field = zqGetFieldNumber(structArray, name);
    if (field < 0) {
        // The caller has already given up value, so it is released before the throw. Once a field
        // number is found, zqSetFieldByNumber takes over that duty, also when it throws.
        matrix::destroyArray(value);
        throw std::invalid_argument(std::string("zqSetField: no field ") + (name ? name : "(null)"));
    }
    zqSetFieldByNumber(structArray, index, field, value);
}

namespace matrix {

unique_zqarray_ptr create(const zqChar* units, zqSize length) {
    const zqSize dims[2] = {1, length};
    unique_zqarray_ptr text(zqCreateCharArray(2, dims));
    // With length 0 there is no data block to copy into, and units may be null.
    if (length > 0) std::memcpy(zqGetData(text.get()), units, length * sizeof(zqChar));
    return text;
}

std::u16string get_ustring(const zqArray_tag* array) {
    if (!zqIsChar(array)) return {};
    const auto* units = static_cast<const zqChar*>(zqGetData(array));
    if (units == nullptr) return {};
    // Built from pointer and count, so zero units inside the text are kept.
    return std::u16string(units, zqGetNumberOfElements(array));
}

}  // namespace matrix
