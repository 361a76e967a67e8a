/*
 * Turns a JSON call description into host arrays, or throws DescriptionError with the reason.
 * parseDescription reads the output count and hands each input to slot, which gives a null pointer
 * for JSON null and otherwise calls build. build picks a builder from the "class" string, and the
 * cell and struct builders come back through slot for their children, one level deeper. Arrays sit
 * in owning pointers while they are filled, so a throw halfway releases what was already built.
 */
#include "extension_host/Description.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "Corvantis/String/StringArray.h"

namespace extension_host {
namespace {

using matrix::unique_zqarray_ptr;
using nlohmann::json;

// Inputs start at level 1 and each cell or struct slot adds one, so 64 nested arrays pass and the
// 65th is refused. This bounds the recursion through build, and with it the stack.
constexpr int kMaxDepth = 64;
// Structs are the one kind whose size does not follow from the data given.
constexpr zqSize kMaxStructSlots = zqSize(1) << 20;

[[noreturn]] void bad(const std::string& what) { throw DescriptionError(what); }

const std::map<std::string, zqClassID>& numericClasses() {
    static const std::map<std::string, zqClassID> classes = {
        {"double", zqDOUBLE_CLASS}, {"single", zqSINGLE_CLASS},   {"int8", zqINT8_CLASS},
        {"uint8", zqUINT8_CLASS},   {"int16", zqINT16_CLASS},     {"uint16", zqUINT16_CLASS},
        {"int32", zqINT32_CLASS},   {"uint32", zqUINT32_CLASS},   {"int64", zqINT64_CLASS},
        {"uint64", zqUINT64_CLASS}, {"logical", zqLOGICAL_CLASS}, {"char", zqCHAR_CLASS},
    };
    return classes;
}

// Null means the key is absent; a key holding JSON null still gives a pointer, so callers test the
// type themselves. The pointer refers into j.
const json* member(const json& j, const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

const json& arrayMember(const json& j, const char* key) {
    const json* m = member(j, key);
    if (m == nullptr || !m->is_array()) bad(std::string("\"") + key + "\" must be an array");
    return *m;
}

std::vector<zqSize> dimsOf(const json& j, zqSize defaultCount) {
    const json* d = member(j, "dims");
    if (d == nullptr) return {1, defaultCount};
    if (!d->is_array() || d->empty() || d->size() > 32) bad("\"dims\" must be an array of 1 to 32 counts");
    std::vector<zqSize> dims;
    for (const json& v : *d) {
        // The parser stores 2.0 or 2e0 as a float and -1 as signed, so neither passes as a
        // dimension.
        if (!v.is_number_unsigned()) bad("a dimension must be a non-negative integer");
        dims.push_back(v.get<zqSize>());
    }
    return dims;
}

// Multiplies the dimensions and refuses a product that would wrap, since a wrapped count could
// match a short data list. The division tests whether n * d fits before it is computed, and a zero
// dimension skips it to avoid dividing by zero.
zqSize countOf(const std::vector<zqSize>& dims) {
    zqSize n = 1;
    for (zqSize d : dims) {
        if (d != 0 && n > std::numeric_limits<zqSize>::max() / d) bad("the dimensions overflow");
        n *= d;
    }
    return n;
}

// Converts a JSON integer only when it fits T. The parser keeps non-negative integers as unsigned,
// so the first range test needs just the maximum: for uint8, 255 passes and 256 is refused.
// Negative ones reach the signed branch, where -128 passes for int8, and -1 fails for an unsigned
// T because its minimum is 0. true and false become 1 and 0; a float such as 1.0 is refused.
template <class T>
T integerValue(const json& v) {
    if (v.is_boolean()) return static_cast<T>(v.get<bool>());
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) bad("a value does not fit its class");
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto s = v.get<std::int64_t>();
        if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            bad("a value does not fit its class");
        return static_cast<T>(s);
    }
    bad("an integer class takes integers");
}

// T must be the element type of the block, as it sets both the offset and the width. That is why
// the single case casts to float first: a double would write 8 bytes over 4-byte elements.
template <class T>
void store(void* block, zqSize i, T v) {
    std::memcpy(static_cast<unsigned char*>(block) + i * sizeof(T), &v, sizeof(T));
}

void storeValue(zqClassID c, void* block, zqSize i, const json& v) {
    switch (c) {
    case zqDOUBLE_CLASS:
    case zqSINGLE_CLASS: {
        if (!v.is_number()) bad("a floating class takes numbers");
        double d = v.get<double>();
        if (c == zqDOUBLE_CLASS)
            store(block, i, d);
        else
            store(block, i, static_cast<float>(d));
        return;
    }
    case zqLOGICAL_CLASS:
        // Besides true and false only 0 and 1 are taken, so the stored byte is 0 or 1; 2 is
        // refused.
        if (!v.is_boolean() && !(v.is_number_unsigned() && v.get<std::uint64_t>() <= 1))
            bad("logical takes true or false");
        store<std::uint8_t>(block, i, v.is_boolean() ? v.get<bool>() : v.get<std::uint8_t>());
        return;
    case zqINT8_CLASS: store(block, i, integerValue<std::int8_t>(v)); return;
    case zqUINT8_CLASS: store(block, i, integerValue<std::uint8_t>(v)); return;
    case zqINT16_CLASS: store(block, i, integerValue<std::int16_t>(v)); return;
    case zqUINT16_CLASS:
    case zqCHAR_CLASS: store(block, i, integerValue<std::uint16_t>(v)); return;
    case zqINT32_CLASS: store(block, i, integerValue<std::int32_t>(v)); return;
    case zqUINT32_CLASS: store(block, i, integerValue<std::uint32_t>(v)); return;
    case zqINT64_CLASS: store(block, i, integerValue<std::int64_t>(v)); return;
    case zqUINT64_CLASS: store(block, i, integerValue<std::uint64_t>(v)); return;
    default: bad("not a numeric class");
    }
}

// Builds a 1xN char row. The caller makes sure "text" exists: numeric looks for it first, and
// strings wraps each entry in an object that has it.
unique_zqarray_ptr text(const json& j) {
    const json* t = member(j, "text");
    if (!t->is_string()) bad("\"text\" must be a string");
    std::u16string units;
    const std::string& s = t->get_ref<const std::string&>();
    // JSON text is UTF-8; each code point below 0x10000 is one unit, others two.
    for (std::size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow, and 0x3F >> extra masks its
        // payload bits. For C3 A9, extra is 1, C3 & 1F is 3, and (3 << 6) | 29 gives E9. The
        // length test below keeps the loop from reading past the end.
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        if (i + static_cast<std::size_t>(extra) >= s.size()) bad("bad UTF-8");
        std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (cp >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves: 1F600 becomes F600,
            // whose top bits 3D give D83D and whose low bits 200 give DE00.
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    zqSize dims[2] = {1, units.size()};
    unique_zqarray_ptr a(zqCreateCharArray(2, dims));
    if (!units.empty()) std::memcpy(zqGetData(a.get()), units.data(), units.size() * sizeof(char16_t));
    return a;
}

unique_zqarray_ptr numeric(const json& j, zqClassID c) {
    if (c == zqCHAR_CLASS && member(j, "text") != nullptr) return text(j);
    const json& data = arrayMember(j, "data");
    std::vector<zqSize> dims = dimsOf(j, data.size());
    // Tested before the array is created, so the JSON data bounds its size and the loop below
    // fills each element.
    if (countOf(dims) != data.size()) bad("\"data\" must hold one value per element");
    const json* imag = member(j, "imag");
    if (imag != nullptr &&
        (!imag->is_array() || imag->size() != data.size() || c == zqLOGICAL_CLASS || c == zqCHAR_CLASS))
        bad("\"imag\" must be an array as long as \"data\" of a numeric class");
    unique_zqarray_ptr a(c == zqCHAR_CLASS
                             ? zqCreateCharArray(dims.size(), dims.data())
                             : zqCreateNumericArray(dims.size(), dims.data(), c, imag ? zqCOMPLEX : zqREAL));
    for (zqSize i = 0; i < data.size(); ++i) storeValue(c, zqGetData(a.get()), i, data[i]);
    for (zqSize i = 0; imag != nullptr && i < imag->size(); ++i) storeValue(c, zqGetImagData(a.get()), i, (*imag)[i]);
    return a;
}

unique_zqarray_ptr build(const json& j, int depth);

unique_zqarray_ptr slot(const json& j, int depth) { return j.is_null() ? nullptr : build(j, depth); }

unique_zqarray_ptr cell(const json& j, int depth) {
    const json& cells = arrayMember(j, "cells");
    std::vector<zqSize> dims = dimsOf(j, cells.size());
    if (countOf(dims) != cells.size()) bad("\"cells\" must hold one entry per element");
    unique_zqarray_ptr a(zqCreateCellArray(dims.size(), dims.data()));
    // release passes the child's ownership to the cell. slot runs first, so a refused child throws
    // before this position is set.
    for (zqSize i = 0; i < cells.size(); ++i) zqSetCell(a.get(), i, slot(cells[i], depth + 1).release());
    return a;
}

unique_zqarray_ptr structArray(const json& j, int depth) {
    const json& fields = arrayMember(j, "fields");
    std::vector<std::string> names;
    for (const json& f : fields) {
        if (!f.is_string() || f.get_ref<const std::string&>().empty()) bad("a field name must be a non-empty string");
        for (const auto& known : names)
            if (known == f.get_ref<const std::string&>()) bad("a field name repeats");
        names.push_back(f.get<std::string>());
    }
    std::vector<zqSize> dims = dimsOf(j, 1);
    zqSize n = countOf(dims);
    // Dividing keeps the test itself from overflowing: with three fields, 1048576 / 3 allows up to
    // 349525 elements.
    if (names.size() > 0 && n > kMaxStructSlots / names.size()) bad("a struct of more than 2^20 slots");
    const json* values = member(j, "values");
    if (values != nullptr && (!values->is_array() || n > values->size() / std::max<zqSize>(names.size(), 1) ||
                              values->size() != n * names.size()))
        bad("\"values\" must hold one entry per element and field");
    // raw points into the strings of names, so it is filled only once names is complete; adding a
    // name later could leave the pointers dangling.
    std::vector<const char*> raw;
    for (const auto& s : names) raw.push_back(s.c_str());
    unique_zqarray_ptr a(
        matrix::detail::do_create_struct(dims.size(), dims.data(), static_cast<int>(raw.size()), raw.data()));
    // With two fields, entry 3 goes to element 1, field 1, both counted from 0. With no fields the
    // size test admits only an empty list, so nothing is divided by zero.
    for (zqSize i = 0; values != nullptr && i < values->size(); ++i)
        zqSetFieldByNumber(a.get(), i / names.size(), static_cast<int>(i % names.size()),
                           slot((*values)[i], depth + 1).release());
    return a;
}

unique_zqarray_ptr strings(const json& j) {
    const json& items = arrayMember(j, "strings");
    std::vector<zqSize> dims = dimsOf(j, items.size());
    if (dims.size() != 2 || countOf(dims) != items.size()) bad("\"strings\" must hold one entry per element of 2 dims");
    unique_zqarray_ptr a(Corvantis::String::createStringArray(dims[0], dims[1]));
    for (zqSize i = 0; i < items.size(); ++i) {
        if (items[i].is_null()) {
            Corvantis::String::setMissing(a.get(), i);
            continue;
        }
        if (!items[i].is_string()) bad("a string element must be a string or null");
        json one = {{"text", items[i]}};
        unique_zqarray_ptr units = text(one);
        const auto* p = static_cast<const zqChar*>(zqGetData(units.get()));
        // The length is passed along, so zero units inside the text are kept. The literal stands
        // in when the data pointer is null, with a length of 0.
        Corvantis::String::setString(a.get(), i, std::u16string(p ? p : u"", zqGetNumberOfElements(units.get())));
    }
    return a;
}

unique_zqarray_ptr build(const json& j, int depth) {
    if (depth > kMaxDepth) bad("nesting deeper than 64 levels");
    if (!j.is_object()) bad("an array must be an object");
    const json* c = member(j, "class");
    if (c == nullptr || !c->is_string()) bad("an array needs a \"class\" string");
    const std::string& name = c->get_ref<const std::string&>();
    if (name == "cell") return cell(j, depth);
    if (name == "struct") return structArray(j, depth);
    if (name == "string") return strings(j);
    if (name == "sparse") {
        std::vector<zqSize> dims = dimsOf(j, 1);
        if (dims.size() != 2) bad("a sparse array has two dims");
        // Called for its overflow check alone; the count is not needed, as the array is created
        // with no stored values.
        countOf(dims);
        return unique_zqarray_ptr(zqCreateSparse(dims[0], dims[1], 0, zqREAL));
    }
    auto it = numericClasses().find(name);
    if (it == numericClasses().end()) bad("unknown class \"" + name + "\"");
    return numeric(j, it->second);
}

}  // namespace

CallDescription parseDescription(const std::string& text) {
    // With exceptions turned off, a syntax error gives a discarded value, so it can be reported as
    // a DescriptionError.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) bad("not JSON");
    if (!j.is_object()) bad("the description must be an object");
    CallDescription call;
    if (const json* n = member(j, "nlhs")) {
        // An unsigned value beyond the signed range turns negative in get, as 18446744073709551615
        // reads as -1, and is refused with the other negatives.
        if (!n->is_number_integer() || n->get<std::int64_t>() < 0 || n->get<std::int64_t>() > 64)
            bad("\"nlhs\" must be an integer from 0 to 64");
        call.nlhs = n->get<int>();
    }
    if (member(j, "inputs") != nullptr)
        for (const json& in : arrayMember(j, "inputs")) call.inputs.push_back(slot(in, 1));
    return call;
}

}  // namespace extension_host
