#pragma once
// One argument of a warning's printf-style format: a 32- or 64-bit integer,
// signed or unsigned, a double or a UTF-16 text. Converts to and from host
// arrays, names its type and value for display, compares and orders itself
// (by alternative first, then by value) and is serializable in the eight
// archive kinds (export key "trelvo::lang::PrintfArgument", class version 1).
//
//   trelvo::lang::PrintfArgument a(trelvo::lang::PrintfArgument::Value(0.1));
//   std::u16string text;
//   a.getTypeAndValue(text);   // u"double", text u"0.1000000000000000055511"

#include <string>

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>
#include <boost/variant.hpp>

#include "trelvo/lang/SerializeExplicit.h"
#include "zq/zq.h"

namespace trelvo::lang {

class PrintfArgument {
public:
    // The alternatives' order is their index in archives and the first key
    // of the ordering.
    using Value = boost::variant<int, unsigned int, long, unsigned long, double, std::u16string>;

    // The text "<DefaultConstructedForSerializaton>", overwritten by a load.
    PrintfArgument();
    explicit PrintfArgument(const Value& value);
    // Char arrays give their text; int32, uint32, int64 and uint64 scalars
    // their value; other numeric and logical scalars a double; anything else
    // the double 0.0. A null array is a fatal assertion ("pArgument !=
    // nullptr").
    explicit PrintfArgument(const zqArray_tag* pArgument);

    const Value& getValue() const { return value_; }
    // A 1-by-1 array of the integer class or double, or a char row.
    matrix::unique_zqarray_ptr toZqArray() const;
    // Replaces valueText with the value as text ("%d", "%u", "%lld", "%llu",
    // "%.22g" or the text itself) and returns the type name ("int32",
    // "uint32", "int64", "uint64", "double", "string").
    std::u16string getTypeAndValue(std::u16string& valueText) const;

    // Equal alternative and value; a NaN is never equal.
    bool operator==(const PrintfArgument& other) const;
    bool operator!=(const PrintfArgument& other) const { return !(*this == other); }
    bool operator<(const PrintfArgument& other) const;

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

private:
    Value value_;
};

}  // namespace trelvo::lang

BOOST_CLASS_VERSION(trelvo::lang::PrintfArgument, 1)
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::PrintfArgument, "trelvo::lang::PrintfArgument")
