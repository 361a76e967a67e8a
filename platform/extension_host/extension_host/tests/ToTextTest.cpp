/*
 * Builds one array of each kind through the array library and compares its canonical text with a
 * literal. A second test checks that loading a file that does not exist reports the file's name.
 */
#include <gtest/gtest.h>

#include "Corvantis/String/StringArray.h"
#include "extension_host/ExtensionModule.h"

namespace {

using extension_host::toText;
using matrix::unique_zqarray_ptr;

TEST(CanonicalText, EveryKindOfArray) {
    zqSize d12[2] = {1, 2};
    unique_zqarray_ptr i16(zqCreateNumericArray(2, d12, zqINT16_CLASS, zqREAL));
    // Only element 1 is written; the expected 0 relies on new numeric arrays being zero-filled.
    static_cast<std::int16_t*>(zqGetData(i16.get()))[1] = -2;
    EXPECT_EQ(toText(i16.get()), "int16[1x2]{0,-2}");
    unique_zqarray_ptr z(zqCreateDoubleMatrix(1, 1, zqCOMPLEX));
    *zqGetPr(z.get()) = 0.5;
    static_cast<double*>(zqGetImagData(z.get()))[0] = 2;
    EXPECT_EQ(toText(z.get()), "double[1x1]{0.5+2i}");
    // The quote inside the text is escaped as well, so it cannot be taken for the closing one.
    EXPECT_EQ(toText(unique_zqarray_ptr(zqCreateString_UTF16(u"a'\u00e9")).get()), "'a\\u0027\\u00E9'");
    EXPECT_EQ(toText(unique_zqarray_ptr(zqCreateLogicalScalar(true)).get()), "logical[1x1]{1}");

    unique_zqarray_ptr cell(zqCreateCellArray(2, d12));
    zqSetCell(cell.get(), 1, zqCreateString("x"));
    EXPECT_EQ(toText(cell.get()), "cell[1x2]{<unset>,'x'}");

    const char* names[] = {"a", "b"};
    unique_zqarray_ptr st(matrix::detail::do_create_struct(2, d12, 2, names));
    // Values print element by element, with the fields in order inside each. Element 1, field 0 is
    // therefore the third of four.
    zqSetFieldByNumber(st.get(), 1, 0, zqCreateDoubleScalar(3));
    EXPECT_EQ(toText(st.get()), "struct[1x2](a,b){<unset>,<unset>,double[1x1]{3},<unset>}");

    unique_zqarray_ptr s(Corvantis::String::createStringArray(1, 2));
    Corvantis::String::setString(s.get(), 0, u"q");
    Corvantis::String::setMissing(s.get(), 1);
    EXPECT_EQ(toText(s.get()), "string[1x2]{\"q\",<missing>}");
    EXPECT_EQ(toText(unique_zqarray_ptr(zqCreateSparse(2, 2, 1, zqREAL)).get()), "sparse double[2x2]{}");
    EXPECT_EQ(toText(nullptr), "<null>");
}

TEST(ExtensionModuleLoad, AMissingFileIsAClearError) {
    try {
        extension_host::ExtensionModule m("no-such-module.so");
        // Reached only if the constructor returns without throwing.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot load no-such-module.so"), std::string::npos);
    }
}

}  // namespace
