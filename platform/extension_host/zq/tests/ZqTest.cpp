/*
 * Exercises the zq array calls on shapes, element storage, texts, cells and structs,
 * serialization, the count errors and the sparse flag. Arrays a test keeps are held in
 * unique_zqarray_ptr, so they are released even when an ASSERT leaves the test early. Values given
 * to a cell or struct setter go in as raw pointers, because the container owns them from then on.
 * Each test builds its own arrays and depends on no other test.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zq/zq.h"

namespace {

using matrix::unique_zqarray_ptr;

// An empty dims passes a count of 0 with a data pointer that may be null, so the create call must
// not read the dimensions then.
unique_zqarray_ptr numeric(std::vector<zqSize> dims, zqClassID c, zqComplexity x = zqREAL) {
    return unique_zqarray_ptr(zqCreateNumericArray(dims.size(), dims.data(), c, x));
}

TEST(ZqShape, DimensionsKeepTwoAndDropTrailingSingletons) {
    struct Case {
        std::vector<zqSize> in;
        std::vector<zqSize> out;
        zqSize elements;
    };
    // {3} is padded to 3x1 and {2, 3, 1, 1} loses both trailing ones, but {2, 1, 4} keeps its
    // inner 1 because only the tail is trimmed. No dimensions at all gives 0x0, not a 1x1 scalar.
    const Case cases[] = {
        {{}, {0, 0}, 0},           {{3}, {3, 1}, 3},          {{2, 3}, {2, 3}, 6},
        {{2, 3, 1, 1}, {2, 3}, 6}, {{2, 1, 4}, {2, 1, 4}, 8}, {{0, 3}, {0, 3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        auto a = numeric(c.in, zqDOUBLE_CLASS);
        // Has to stop the test on a mismatch: the next check reads c.out.size() values through the
        // raw dimensions pointer and would run past a shorter list.
        ASSERT_EQ(zqGetNumberOfDimensions(a.get()), c.out.size());
        EXPECT_EQ(std::vector<zqSize>(zqGetDimensions(a.get()), zqGetDimensions(a.get()) + c.out.size()), c.out);
        EXPECT_EQ(zqGetNumberOfElements(a.get()), c.elements);
        EXPECT_EQ(zqGetM(a.get()), c.out[0]);
        // The column count folds every dimension after the first: 2x1x4 has M = 2 and N = 1 * 4 =
        // 4, which gives the 8 elements.
        EXPECT_EQ(zqGetM(a.get()) * zqGetN(a.get()), c.elements);
    }
}

TEST(ZqShape, OverflowingSizeIsRefusedNotWrapped) {
    // With a 64-bit size the product would wrap to 2^63 - 3. One-byte elements put the overflow in
    // the element count itself, not in the later conversion to bytes.
    std::vector<zqSize> dims = {SIZE_MAX / 2, 3};
    EXPECT_THROW(zqCreateNumericArray(2, dims.data(), zqUINT8_CLASS, zqREAL), std::length_error);
}

TEST(ZqShape, NullReadsAsEmptyOfNoClass) {
    EXPECT_EQ(zqGetClassID(nullptr), zqUNKNOWN_CLASS);
    EXPECT_EQ(zqGetNumberOfElements(nullptr), 0u);
    EXPECT_EQ(zqGetData(nullptr), nullptr);
    EXPECT_FALSE(zqIsLogicalScalar(nullptr));
    EXPECT_EQ(zqGetCell(nullptr, 0), nullptr);
    EXPECT_EQ(zqGetFieldByNumber(nullptr, 0, 0), nullptr);
    matrix::destroyArray(nullptr);
}

TEST(ZqData, ElementSizesAndComplexPartsInSeparateBlocks) {
    const std::pair<zqClassID, zqSize> sizes[] = {
        {zqLOGICAL_CLASS, 1}, {zqINT8_CLASS, 1},   {zqUINT8_CLASS, 1},  {zqINT16_CLASS, 2},
        {zqUINT16_CLASS, 2},  {zqINT32_CLASS, 4},  {zqUINT32_CLASS, 4}, {zqSINGLE_CLASS, 4},
        {zqINT64_CLASS, 8},   {zqUINT64_CLASS, 8}, {zqDOUBLE_CLASS, 8},
    };
    for (auto [c, size] : sizes) {
        SCOPED_TRACE(c);
        auto a = numeric({2, 2}, c);
        EXPECT_EQ(zqGetClassID(a.get()), c);
        EXPECT_EQ(zqGetElementSize(a.get()), size);
        const auto* p = static_cast<const unsigned char*>(zqGetData(a.get()));
        // A 2x2 array holds 4 * size bytes, and a new one must read as zero throughout. ASSERT
        // ends the test at the first wrong byte instead of reporting each one.
        for (zqSize i = 0; i < 4 * size; ++i) ASSERT_EQ(p[i], 0);
    }
    auto z = numeric({1, 3}, zqDOUBLE_CLASS, zqCOMPLEX);
    ASSERT_TRUE(zqIsComplex(z.get()));
    ASSERT_NE(zqGetImagData(z.get()), nullptr);
    EXPECT_NE(zqGetImagData(z.get()), zqGetData(z.get()));
    EXPECT_EQ(zqGetPr(z.get()), zqGetData(z.get()));
    // The double accessor answers null for single data rather than reinterpreting it. The
    // temporary array lives until the end of the statement, so the call sees a live array.
    EXPECT_EQ(zqGetPr(numeric({1, 1}, zqSINGLE_CLASS).get()), nullptr);
    EXPECT_THROW(zqCreateNumericArray(0, nullptr, zqCELL_CLASS, zqREAL), std::invalid_argument);
}

TEST(ZqData, LogicalScalarsAndTexts) {
    unique_zqarray_ptr t(zqCreateLogicalScalar(true)), f(zqCreateLogicalScalar(false));
    EXPECT_TRUE(zqIsLogicalScalar(t.get()) && zqIsLogicalScalarTrue(t.get()));
    EXPECT_TRUE(zqIsLogicalScalar(f.get()) && !zqIsLogicalScalarTrue(f.get()));
    // Both conditions count: two logical elements fail here, and a single element of class double
    // fails on the next line.
    EXPECT_FALSE(zqIsLogicalScalar(numeric({1, 2}, zqLOGICAL_CLASS).get()));
    EXPECT_FALSE(zqIsLogicalScalar(unique_zqarray_ptr(zqCreateDoubleScalar(1)).get()));

    // Each of these characters fits one UTF-16 unit, so the row is 1x3. The length counts units,
    // not the bytes of some other encoding.
    unique_zqarray_ptr s(zqCreateString_UTF16(u"a\u00e9\u4e2d"));
    ASSERT_TRUE(zqIsChar(s.get()));
    EXPECT_EQ(zqGetM(s.get()), 1u);
    ASSERT_EQ(zqGetN(s.get()), 3u);
    EXPECT_EQ(std::u16string(static_cast<const zqChar*>(zqGetData(s.get())), 3), u"a\u00e9\u4e2d");
    unique_zqarray_ptr e(zqCreateString(""));
    EXPECT_EQ(zqGetM(e.get()), 1u);
    EXPECT_EQ(zqGetN(e.get()), 0u);
    // 8-bit text is widened on creation, so the data is read back as four zqChar units rather than
    // four bytes.
    unique_zqarray_ptr d(zqCreateString("Done"));
    EXPECT_EQ(std::u16string(static_cast<const zqChar*>(zqGetData(d.get())), 4), u"Done");
}

TEST(ZqContainers, CellAndStructSlotsStartUnsetAndOwnTheirValues) {
    zqSize dims[2] = {1, 2};
    unique_zqarray_ptr cell(zqCreateCellArray(2, dims));
    EXPECT_EQ(zqGetCell(cell.get(), 0), nullptr);
    zqSetCell(cell.get(), 1, zqCreateDoubleScalar(4));
    EXPECT_EQ(*zqGetPr(zqGetCell(cell.get(), 1)), 4);
    zqSetCell(cell.get(), 1, zqCreateDoubleScalar(5));  // the old value goes
    EXPECT_EQ(*zqGetPr(zqGetCell(cell.get(), 1)), 5);
    // The 1x2 cell has slots 0 and 1, so index 2 is the first one past the end.
    EXPECT_THROW(zqSetCell(cell.get(), 2, zqCreateDoubleScalar(1)), std::invalid_argument);

    // Given out of alphabetical order to show that field numbers follow the caller's order and are
    // not sorted.
    const char* names[] = {"b", "a"};
    unique_zqarray_ptr st(matrix::detail::do_create_struct(2, dims, 2, names));
    EXPECT_EQ(zqGetNumberOfFields(st.get()), 2);
    EXPECT_STREQ(zqGetFieldNameByNumber(st.get(), 0), "b");
    EXPECT_STREQ(zqGetFieldNameByNumber(st.get(), 1), "a");
    // A field number equal to the count reads as null, whereas looking up an unknown name gives
    // -1, since 0 is a valid field number.
    EXPECT_EQ(zqGetFieldNameByNumber(st.get(), 2), nullptr);
    EXPECT_EQ(zqGetFieldNumber(st.get(), "a"), 1);
    EXPECT_EQ(zqGetFieldNumber(st.get(), "c"), -1);
    // The element index comes before the field number: this sets "b" of the second element and
    // leaves the first element's "b" unset, as the next line checks.
    zqSetFieldByNumber(st.get(), 1, 0, zqCreateLogicalScalar(true));
    EXPECT_EQ(zqGetFieldByNumber(st.get(), 0, 0), nullptr);
    EXPECT_TRUE(zqIsLogicalScalarTrue(zqGetFieldByNumber(st.get(), 1, 0)));
    EXPECT_THROW(zqSetFieldByNumber(st.get(), 2, 0, nullptr), std::invalid_argument);
    const char* twice[] = {"x", "x"};
    EXPECT_THROW(matrix::detail::do_create_struct(2, dims, 2, twice), std::invalid_argument);
}

TEST(ZqContainers, DuplicateIsDeep) {
    zqSize dims[2] = {1, 1};
    unique_zqarray_ptr cell(zqCreateCellArray(2, dims));
    zqSetCell(cell.get(), 0, zqCreateDoubleScalar(1));
    // The copy is taken before the original's scalar changes from 1 to 2. A copy that shared the
    // inner array would read 2 below.
    unique_zqarray_ptr copy(zqDuplicateArray(cell.get()));
    *zqGetPr(zqGetCell(cell.get(), 0)) = 2;
    EXPECT_EQ(*zqGetPr(zqGetCell(copy.get(), 0)), 1);
}

TEST(ZqSerialize, FormatIsFixedAndDeterministic) {
    // The temporary vector lives until the end of the full statement, so its dimensions stay
    // readable during the call.
    unique_zqarray_ptr v(zqCreateNumericArray(2, std::vector<zqSize>{1, 2}.data(), zqINT16_CLASS, zqREAL));
    static_cast<std::int16_t*>(zqGetData(v.get()))[0] = 0x0102;
    static_cast<std::int16_t*>(zqGetData(v.get()))[1] = -1;
    unique_zqarray_ptr s(zqSerialize(v.get()));
    ASSERT_EQ(zqGetClassID(s.get()), zqUINT8_CLASS);
    EXPECT_EQ(zqGetM(s.get()), 1u);
    // Dimension values take eight bytes each, low byte first. The data row assumes a little-endian
    // host, where 0x0102 lies in memory as 2, 1 and -1 as 0xFF, 0xFF. The whole comes to 30 bytes.
    const std::vector<std::uint8_t> expected = {
        'Z', 'Q', 'S',  1,                 // magic
        10,  0,                            // int16, real, full
        2,   0,   0,    0,                 // two dimensions
        1,   0,   0,    0,    0, 0, 0, 0,  //
        2,   0,   0,    0,    0, 0, 0, 0,  //
        2,   1,   0xFF, 0xFF,              // the data as stored
    };
    const auto* p = static_cast<const std::uint8_t*>(zqGetData(s.get()));
    EXPECT_EQ(std::vector<std::uint8_t>(p, p + zqGetNumberOfElements(s.get())), expected);

    zqSize dims[2] = {1, 2};
    const char* names[] = {"f"};
    unique_zqarray_ptr st(matrix::detail::do_create_struct(2, dims, 1, names));
    // The struct takes over what it is given, so it gets a duplicate and v keeps its own array.
    // The second element stays unset, which puts an empty slot through the serializer too.
    zqSetFieldByNumber(st.get(), 0, 0, zqDuplicateArray(v.get()));
    // The copy's inner arrays lie at other addresses, so equal bytes show that no pointer value
    // gets into the output.
    unique_zqarray_ptr a(zqSerialize(st.get())), b(zqSerialize(unique_zqarray_ptr(zqDuplicateArray(st.get())).get()));
    // The sizes must agree first, because memcmp reads a's length from both buffers.
    ASSERT_EQ(zqGetNumberOfElements(a.get()), zqGetNumberOfElements(b.get()));
    EXPECT_EQ(std::memcmp(zqGetData(a.get()), zqGetData(b.get()), zqGetNumberOfElements(a.get())), 0);
}

TEST(ZqErrors, CountErrorsThrowTheHostErrorWithFixedTexts) {
    struct Case {
        void (*raise)();
        const char* id;
        const char* text;
    };
    const Case cases[] = {
        {matrix::detail::error_maxlhs, "zq:host:TooManyOutputs", "Too many output arguments."},
        {matrix::detail::error_maxrhs, "zq:host:TooManyInputs", "Too many input arguments."},
        {matrix::detail::error_minrhs, "zq:host:NotEnoughInputs", "Not enough input arguments."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        try {
            c.raise();
            // Reached only if the function returns normally; an exception of another type passes
            // the handler and fails the test through the test runner.
            FAIL() << "returned";
        } catch (const zqHostError& e) {
            EXPECT_EQ(e.identifier(), c.id);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
}

TEST(ZqSparse, FlagAndStoredElementsOnly) {
    // The element count is that of the full shape, 3 * 4 = 12; the 2 does not enter it.
    unique_zqarray_ptr s(zqCreateSparse(3, 4, 2, zqREAL));
    EXPECT_TRUE(zqIsSparse(s.get()));
    EXPECT_EQ(zqGetNumberOfElements(s.get()), 12u);
    EXPECT_TRUE(zqIsSparse(unique_zqarray_ptr(zqDuplicateArray(s.get())).get()));
}

}  // namespace
