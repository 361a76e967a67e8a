/*
 * Checks the helpers that read zq arrays as plain values: scalars as doubles, char rows as UTF-16
 * text and struct fields by name. On the mismatches tried here the readers answer 0.0, an empty
 * text or null, while setting an unknown field throws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "zq/zq_values.h"

namespace {

using matrix::unique_zqarray_ptr;

TEST(ZqValues, ScalarsOfEveryNumericClassReadAsDoubles) {
    const zqSize one[2] = {1, 1};
    unique_zqarray_ptr i8(zqCreateNumericArray(2, one, zqINT8_CLASS, zqREAL));
    *static_cast<std::int8_t*>(zqGetData(i8.get())) = -7;
    // The sign must survive: the same byte read as unsigned would give 249.
    EXPECT_EQ(zqGetScalar(i8.get()), -7.0);
    unique_zqarray_ptr u64(zqCreateNumericArray(2, one, zqUINT64_CLASS, zqREAL));
    *static_cast<std::uint64_t*>(zqGetData(u64.get())) = 1ULL << 40;
    // 2^40 does not fit 32 bits, so a narrower read would lose it, yet it is below 2^53 and so
    // exact as a double.
    EXPECT_EQ(zqGetScalar(u64.get()), 1099511627776.0);
    unique_zqarray_ptr yes(zqCreateLogicalScalar(true));
    EXPECT_EQ(zqGetScalar(yes.get()), 1.0);
    unique_zqarray_ptr cell(zqCreateCellMatrix(1, 1));
    EXPECT_EQ(zqGetScalar(cell.get()), 0.0);
    EXPECT_EQ(zqGetScalar(nullptr), 0.0);
    EXPECT_TRUE(zqIsScalar(yes.get()));
    unique_zqarray_ptr row(zqCreateDoubleMatrix(1, 2, zqREAL));
    EXPECT_FALSE(zqIsScalar(row.get()));
}

TEST(ZqValues, TextsRoundTripThroughCharRows) {
    // The middle character takes a surrogate pair, so the text has four units and the row four
    // columns, not three.
    const std::u16string text = u"a\U0001F600b";
    unique_zqarray_ptr row = matrix::create(text.data(), text.size());
    EXPECT_EQ(zqGetM(row.get()), 1u);
    EXPECT_EQ(zqGetN(row.get()), text.size());
    EXPECT_EQ(matrix::get_ustring(row.get()), text);
    unique_zqarray_ptr empty = matrix::create(nullptr, 0);
    EXPECT_EQ(zqGetN(empty.get()), 0u);
    EXPECT_EQ(matrix::get_ustring(empty.get()), u"");
    unique_zqarray_ptr number(zqCreateDoubleScalar(1));
    EXPECT_EQ(matrix::get_ustring(number.get()), u"");
}

TEST(ZqValues, FieldsByNameAndUnknownNames) {
    const char* names[] = {"a", "b"};
    const zqSize dims[2] = {2, 1};
    unique_zqarray_ptr s(matrix::detail::do_create_struct(2, dims, 2, names));
    zqSetField(s.get(), 1, "b", zqCreateDoubleScalar(4));
    EXPECT_EQ(zqGetScalar(zqGetField(s.get(), 1, "b")), 4.0);
    // An unset field, an unknown name and an element past the end all read as null, so a caller
    // cannot tell them apart by the result.
    EXPECT_EQ(zqGetField(s.get(), 0, "b"), nullptr);
    EXPECT_EQ(zqGetField(s.get(), 0, "c"), nullptr);
    EXPECT_EQ(zqGetField(s.get(), 5, "a"), nullptr);
    EXPECT_THROW(zqSetField(s.get(), 0, "c", zqCreateDoubleScalar(1)), std::invalid_argument);
}

}  // namespace
