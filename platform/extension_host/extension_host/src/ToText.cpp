/*
 * Prints an array in the canonical text form. toText chooses by class: cells and structs go to
 * containerText, which returns to toText through slot for each filled position, strings go to
 * stringsText, and numeric and char data is printed from the data block. The arrays are only read,
 * and the recursion goes as deep as the containers nest.
 */
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Corvantis/String/StringArray.h"
#include "extension_host/ExtensionModule.h"

namespace extension_host {
namespace {

// The numeric, logical, char, cell and struct names are the ones parseDescription accepts.
const char* className(zqClassID c) {
    switch (c) {
    case zqCELL_CLASS: return "cell";
    case zqSTRUCT_CLASS: return "struct";
    case zqLOGICAL_CLASS: return "logical";
    case zqCHAR_CLASS: return "char";
    case zqDOUBLE_CLASS: return "double";
    case zqSINGLE_CLASS: return "single";
    case zqINT8_CLASS: return "int8";
    case zqUINT8_CLASS: return "uint8";
    case zqINT16_CLASS: return "int16";
    case zqUINT16_CLASS: return "uint16";
    case zqINT32_CLASS: return "int32";
    case zqUINT32_CLASS: return "uint32";
    case zqINT64_CLASS: return "int64";
    case zqUINT64_CLASS: return "uint64";
    case zqFUNCTION_CLASS: return "function_handle";
    case zqOPAQUE_CLASS: return "opaque";
    default: return "unknown";
    }
}

std::string shape(const zqArray_tag* a) {
    std::string out = "[";
    for (zqSize i = 0; i < zqGetNumberOfDimensions(a); ++i) {
        if (i) out += "x";
        out += std::to_string(zqGetDimensions(a)[i]);
    }
    return out + "]";
}

template <class T>
T load(const void* block, zqSize i) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(block) + i * sizeof(T), sizeof(T));
    return v;
}

std::string number(zqClassID c, const void* block, zqSize i) {
    // The longest %.17g result has 24 characters, such as -1.7976931348623157e+308, which fits.
    char buf[40];
    switch (c) {
    // 17 significant digits are enough to read a double back exactly, and 9 for a single: 0.1
    // prints as 0.10000000000000001 and 0.100000001.
    case zqDOUBLE_CLASS: std::snprintf(buf, sizeof buf, "%.17g", load<double>(block, i)); break;
    case zqSINGLE_CLASS: std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(load<float>(block, i))); break;
    case zqLOGICAL_CLASS:
    case zqUINT8_CLASS: return std::to_string(load<std::uint8_t>(block, i));
    case zqINT8_CLASS: return std::to_string(load<std::int8_t>(block, i));
    case zqCHAR_CLASS:
    case zqUINT16_CLASS: return std::to_string(load<std::uint16_t>(block, i));
    case zqINT16_CLASS: return std::to_string(load<std::int16_t>(block, i));
    case zqUINT32_CLASS: return std::to_string(load<std::uint32_t>(block, i));
    case zqINT32_CLASS: return std::to_string(load<std::int32_t>(block, i));
    case zqUINT64_CLASS: return std::to_string(load<std::uint64_t>(block, i));
    case zqINT64_CLASS: return std::to_string(load<std::int64_t>(block, i));
    default: return "?";
    }
    return buf;
}

std::string units(const zqChar* p, zqSize n) {
    std::string out;
    for (zqSize i = 0; i < n; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '\\' && p[i] != '\'' && p[i] != '"') {
            out.push_back(static_cast<char>(p[i]));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(p[i]));
            out += buf;
        }
    }
    return out;
}

// A null inside a container reads <unset>, while toText gives <null> for a null array of its own.
std::string slot(const zqArray_tag* a) { return a ? toText(a) : "<unset>"; }

std::string stringsText(const zqArray_tag* a) {
    std::string out = "string" + shape(a) + "{";
    bool first = true;
    for (const auto& e : Corvantis::String::getString(a)) {
        if (!first) out += ",";
        first = false;
        out += e.missing ? "<missing>" : "\"" + units(e.data, e.length) + "\"";
    }
    return out + "}";
}

std::string containerText(const zqArray_tag* a) {
    zqSize n = zqGetNumberOfElements(a);
    std::string out;
    if (zqIsCell(a)) {
        out = "cell" + shape(a) + "{";
        for (zqSize i = 0; i < n; ++i) out += (i ? "," : "") + slot(zqGetCell(a, i));
        return out + "}";
    }
    int fields = zqGetNumberOfFields(a);
    out = "struct" + shape(a) + "(";
    for (int f = 0; f < fields; ++f) out += (f ? "," : "") + std::string(zqGetFieldNameByNumber(a, f));
    out += "){";
    // Neither index alone tells whether an entry is the first, hence the flag. A 1x1 struct with a
    // set to 1 and b unset gives struct[1x1](a,b){double[1x1]{1},<unset>}.
    bool first = true;
    for (zqSize i = 0; i < n; ++i)
        for (int f = 0; f < fields; ++f) {
            out += (first ? "" : ",") + slot(zqGetFieldByNumber(a, i, f));
            first = false;
        }
    return out + "}";
}

}  // namespace

std::string toText(const zqArray_tag* a) {
    if (a == nullptr) return "<null>";
    zqClassID c = zqGetClassID(a);
    if (c == zqCELL_CLASS || c == zqSTRUCT_CLASS) return containerText(a);
    // Tested before the opaque class, so a string array prints its text whichever class it
    // reports.
    if (Corvantis::String::isString(a)) return stringsText(a);
    if (c == zqOPAQUE_CLASS) return zqGetOpaque(a)->className() + shape(a);
    zqSize n = zqGetNumberOfElements(a);
    // Only a two-dimensional char row is quoted: 1x0 gives '' while 0x0 falls through and gives
    // char[0x0]{}.
    if (c == zqCHAR_CLASS && zqGetM(a) == 1 && zqGetNumberOfDimensions(a) == 2)
        return "'" + units(static_cast<const zqChar*>(zqGetData(a)), n) + "'";
    std::string out = std::string(zqIsSparse(a) ? "sparse " : "") + className(c) + shape(a) + "{";
    // No elements are printed for a sparse array: a 3x3 double gives sparse double[3x3]{}.
    zqSize stored = zqIsSparse(a) ? 0 : n;
    for (zqSize i = 0; i < stored; ++i) {
        out += (i ? "," : "") + number(c, zqGetData(a), i);
        // The plus sign is fixed, so a real part of 1 with an imaginary part of -2 prints as
        // 1+-2i.
        if (zqIsComplex(a)) out += "+" + number(c, zqGetImagData(a), i) + "i";
    }
    return out + "}";
}

}  // namespace extension_host
