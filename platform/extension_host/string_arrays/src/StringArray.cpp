/*
 * Keeps all elements of a string array in one opaque value, each an optional UTF-16 text where no
 * value means missing. createStringArray wraps that value in a host array, and the other public
 * functions find it again through valueOf, which checks class and name. The setters go through
 * element, which turns a failed check into an exception, while the readers treat it as an ordinary
 * answer.
 */
#include "Corvantis/String/StringArray.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace Corvantis::String {
namespace {

constexpr const char* kClassName = "string";

class StringValue : public zqOpaqueValue {
public:
    // Each element starts with an empty text rather than no value, so nothing is missing until
    // setMissing is called.
    explicit StringValue(zqSize count) : elements_(count, std::u16string()) {}
    std::string className() const override { return kClassName; }
    std::unique_ptr<zqOpaqueValue> clone() const override { return std::make_unique<StringValue>(*this); }

    // Per element: 0x00 missing, or 0x01, length:u64, the units little-endian.
    std::vector<std::uint8_t> serialize() const override {
        std::vector<std::uint8_t> out;
        for (const auto& e : elements_) {
            // For x followed by a missing element the result is 01, the length 1 in eight bytes,
            // 78 00, then 00: 12 bytes.
            out.push_back(e ? 1 : 0);
            if (!e) continue;
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(std::uint64_t(e->size()) >> (8 * i)));
            for (char16_t u : *e) {
                out.push_back(static_cast<std::uint8_t>(u & 0xFF));
                out.push_back(static_cast<std::uint8_t>(u >> 8));
            }
        }
        return out;
    }

    std::vector<std::optional<std::u16string>>& elements() { return elements_; }

private:
    std::vector<std::optional<std::u16string>> elements_;
};

StringValue* valueOf(const zqArray_tag* array) {
    if (zqGetClassID(array) != zqOPAQUE_CLASS) return nullptr;
    zqOpaqueValue* v = zqGetOpaque(array);
    // The cast rests on the name alone, so no other opaque class may report the same one.
    return v != nullptr && v->className() == kClassName ? static_cast<StringValue*>(v) : nullptr;
}

std::optional<std::u16string>& element(zqArray_tag* array, zqSize index) {
    StringValue* v = valueOf(array);
    if (v == nullptr) throw std::invalid_argument("not a string array");
    if (index >= v->elements().size()) throw std::invalid_argument("string array index out of range");
    return v->elements()[index];
}

}  // namespace

bool isString(const zqArray_tag* array) { return valueOf(array) != nullptr; }

StringArrayView getString(const zqArray_tag* array) {
    StringArrayView view;
    StringValue* v = valueOf(array);
    if (v == nullptr) return view;
    for (const auto& e : v->elements()) {
        StringElement out;
        out.missing = !e.has_value();
        if (e) {
            out.length = e->size();
            out.data = e->data();
        }
        view.push_back(out);
    }
    return view;
}

zqArray_tag* createStringArray(zqSize rows, zqSize cols) {
    zqSize dims[2] = {rows, cols};
    // Checked here because rows * cols is computed for the value before zqCreateOpaque sees the
    // dimensions.
    if (cols != 0 && rows > SIZE_MAX / cols) throw std::length_error("string array size overflows");
    return zqCreateOpaque(2, dims, std::make_unique<StringValue>(rows * cols));
}

void setString(zqArray_tag* array, zqSize index, const std::u16string& text) { element(array, index) = text; }

void setMissing(zqArray_tag* array, zqSize index) { element(array, index).reset(); }

}  // namespace Corvantis::String
