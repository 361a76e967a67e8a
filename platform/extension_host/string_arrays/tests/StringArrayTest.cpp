/*
 * Follows string arrays through creation, setting, viewing, duplicating and serialising, and
 * checks that other arrays and null are told apart from them.
 */
#include <gtest/gtest.h>

#include "Corvantis/String/StringArray.h"

namespace {

using namespace Corvantis::String;
using matrix::unique_zqarray_ptr;

TEST(StringArray, ElementsStartEmptyAndKeepTextOrMissing) {
    unique_zqarray_ptr s(createStringArray(1, 3));
    ASSERT_TRUE(isString(s.get()));
    EXPECT_EQ(zqGetM(s.get()), 1u);
    EXPECT_EQ(zqGetN(s.get()), 3u);
    setString(s.get(), 0, u"ab\u4e2d");
    setMissing(s.get(), 2);
    // The view is taken after the setters, since its data pointers hold only until the array
    // changes.
    StringArrayView v = getString(s.get());
    ASSERT_EQ(v.size(), 3u);
    EXPECT_FALSE(v[0].missing);
    EXPECT_EQ(std::u16string(v[0].data, v[0].length), u"ab\u4e2d");
    EXPECT_FALSE(v[1].missing);
    EXPECT_EQ(v[1].length, 0u);
    EXPECT_TRUE(v[2].missing);
    EXPECT_THROW(setString(s.get(), 3, u"x"), std::invalid_argument);
}

TEST(StringArray, OtherArraysAreNotStrings) {
    unique_zqarray_ptr c(zqCreateString("abc"));
    EXPECT_FALSE(isString(c.get()));
    EXPECT_FALSE(isString(nullptr));
    EXPECT_TRUE(getString(c.get()).empty());
    EXPECT_THROW(setMissing(c.get(), 0), std::invalid_argument);
}

TEST(StringArray, DuplicateAndSerialiseCarryTheElements) {
    unique_zqarray_ptr s(createStringArray(1, 2));
    setString(s.get(), 0, u"x");
    setMissing(s.get(), 1);
    unique_zqarray_ptr d(zqDuplicateArray(s.get()));
    // Changing the source after the copy shows that the copy has its own texts.
    setString(s.get(), 0, u"changed");
    StringArrayView v = getString(d.get());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(std::u16string(v[0].data, v[0].length), u"x");
    EXPECT_TRUE(v[1].missing);
    // Array header and class name take the same space in both, so only the value bytes differ in
    // number: 12 for x and a missing element, 24 for changed and a missing element.
    unique_zqarray_ptr a(zqSerialize(d.get())), b(zqSerialize(s.get()));
    EXPECT_NE(zqGetNumberOfElements(a.get()), zqGetNumberOfElements(b.get()));
}

}  // namespace
