/*
 * Keeps one message argument as a variant of a 32-bit or 64-bit integer, a double or UTF-16 text.
 * An argument comes in from an array or a ready value, and visitors turn it back into an array,
 * into display text with a type name, or into an ordering. The alternative held decides the type
 * in each of these, so the number 5 as int32 and as double are different arguments.
 */
#include "ArchiveSupport.h"

#include "trelvo/lang/PrintfArgument.h"

#include <boost/serialization/variant.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "foundation/core/diag/terminate.h"
#include "zq/zq_values.h"

BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::PrintfArgument)

namespace trelvo::lang {

namespace {

const char16_t kPlaceholder[] = u"<DefaultConstructedForSerializaton>";

template <class T>
T read(const zqArray_tag* a) {
    // Copies the first element's bytes. The caller must have matched T to the array's class and
    // made sure that there is an element.
    T v;
    std::memcpy(&v, zqGetData(a), sizeof v);
    return v;
}

PrintfArgument::Value zqArrayToPrintfArgument(const zqArray_tag* a) {
    // Text is tested before the scalar check, so character arrays of other sizes than 1x1 are kept
    // as text. A non-character array that is not scalar becomes 0.0.
    if (zqIsChar(a)) return matrix::get_ustring(a);
    if (!zqIsScalar(a)) return 0.0;
    switch (zqGetClassID(a)) {
    case zqINT32_CLASS: return read<std::int32_t>(a);
    case zqUINT32_CLASS: return read<std::uint32_t>(a);
    // The element is read at its full 64 bits and then converted, so the read does not depend on
    // the width of long.
    case zqINT64_CLASS: return static_cast<long>(read<std::int64_t>(a));
    case zqUINT64_CLASS: return static_cast<unsigned long>(read<std::uint64_t>(a));
    // Other logical or numeric scalars are widened to double, so their class is not kept and
    // toZqArray() gives back a double. Anything else becomes 0.0.
    default: return (zqIsLogical(a) || zqIsNumeric(a)) ? zqGetScalar(a) : 0.0;
    }
}

template <class T>
matrix::unique_zqarray_ptr numeric(zqClassID classId, T value) {
    const zqSize dims[2] = {1, 1};
    matrix::unique_zqarray_ptr a(matrix::detail::do_create_uninitnumeric(2, dims, classId, zqREAL));
    // The array was created uninitialised, so this copy must fill the whole element. That holds
    // only while each caller pairs the class id with a value of the same width.
    std::memcpy(zqGetData(a.get()), &value, sizeof value);
    return a;
}

struct ToZqArray : boost::static_visitor<matrix::unique_zqarray_ptr> {
    matrix::unique_zqarray_ptr operator()(int v) const { return numeric(zqINT32_CLASS, std::int32_t(v)); }
    matrix::unique_zqarray_ptr operator()(unsigned int v) const { return numeric(zqUINT32_CLASS, std::uint32_t(v)); }
    matrix::unique_zqarray_ptr operator()(long v) const { return numeric(zqINT64_CLASS, std::int64_t(v)); }
    matrix::unique_zqarray_ptr operator()(unsigned long v) const { return numeric(zqUINT64_CLASS, std::uint64_t(v)); }
    matrix::unique_zqarray_ptr operator()(double v) const { return numeric(zqDOUBLE_CLASS, v); }
    matrix::unique_zqarray_ptr operator()(const std::u16string& v) const { return matrix::create(v.data(), v.size()); }
};

struct Less : boost::static_visitor<bool> {
    template <class A, class B>
    bool operator()(const A&, const B&) const {
        return false;  // different alternatives are ordered by index before this runs
    }
    // Overload resolution prefers this to the two-type template when both sides hold the same
    // type, and the non-template string overload below wins over both.
    template <class A>
    bool operator()(const A& a, const A& b) const {
        return a < b;
    }
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        // char16_t compares as an unsigned 16-bit value, a proper prefix first
        return a.compare(b) < 0;
    }
};

}  // namespace

// Formats numbers into a fixed buffer, as the display of warnings expects.
class TypeAndValueVisitor : public boost::static_visitor<std::u16string> {
public:
    // Each call returns the type name and writes the value's text to the string referenced here,
    // which must outlive the visitor.
    explicit TypeAndValueVisitor(std::u16string& out) : out_(out) {}
    std::u16string operator()(int v) { return format("%d", v, u"int32"); }
    std::u16string operator()(unsigned int v) { return format("%u", v, u"uint32"); }
    std::u16string operator()(long v) { return format("%lld", static_cast<long long>(v), u"int64"); }
    std::u16string operator()(unsigned long v) { return format("%llu", static_cast<unsigned long long>(v), u"uint64"); }
    // Prints up to 22 significant digits, so 0.1 shows as 0.1000000000000000055511.
    std::u16string operator()(double v) { return format("%.22g", v, u"double"); }
    std::u16string operator()(const std::u16string& v) {
        out_ = v;
        return u"string";
    }

private:
    template <class T>
    std::u16string format(const char* fmt, T v, const char16_t* type) {
        std::snprintf(buffer_, sizeof buffer_, fmt, v);
        out_ = fl::i18n::to_ustring(buffer_);
        return type;
    }

    std::u16string& out_;
    // The longest %.22g result has 29 characters: sign, 22 digits, point and an exponent such as
    // e-308. With the terminator that is 30, and 64-bit integers need at most 21.
    char buffer_[32] = {};
};

PrintfArgument::PrintfArgument() : value_(std::u16string(kPlaceholder)) {}

PrintfArgument::PrintfArgument(const Value& value) : value_(value) {}

PrintfArgument::PrintfArgument(const zqArray_tag* pArgument) {
    FL_DIAG_ASSERT_MSG(pArgument != nullptr, "pArgument != nullptr");
    // Assigned in the body and not in the initialiser list, so the null assertion runs before the
    // array is read.
    value_ = zqArrayToPrintfArgument(pArgument);
}

matrix::unique_zqarray_ptr PrintfArgument::toZqArray() const { return boost::apply_visitor(ToZqArray(), value_); }

std::u16string PrintfArgument::getTypeAndValue(std::u16string& valueText) const {
    TypeAndValueVisitor visitor(valueText);
    // The visitor is a named, non-const object because its call operators modify its buffer.
    return boost::apply_visitor(visitor, value_);
}

bool PrintfArgument::operator==(const PrintfArgument& other) const { return value_ == other.value_; }

bool PrintfArgument::operator<(const PrintfArgument& other) const {
    // Values of different types are ordered by their position in the variant, whatever their size.
    if (value_.which() != other.value_.which()) return value_.which() < other.value_.which();
    return boost::apply_visitor(Less(), value_, other.value_);
}

template <class Archive>
void PrintfArgument::serializeImpl(Archive& ar, unsigned int version) {
    archive::variantField(ar, "value", value_);
    archive::checkVersion(version);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(PrintfArgument)

}  // namespace trelvo::lang
