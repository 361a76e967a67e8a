/*
 * Checks the process-wide locale, its forced query failure and the ASCII space test. The locale
 * and the failure switch are shared by the whole test program, so each test puts back what it
 * changed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "fl/i18n/QvLocale.h"
#include "fl/i18n/lcctype.h"

namespace fl::i18n {
namespace {

TEST(QvLocale, GlobalStartsEnglishAndFollowsSetGlobal) {
    EXPECT_EQ(QvLocale::global().name(QvLocale::messages), "en_US");
    QvLocale de("en_US");
    de.setName(QvLocale::messages, "de_DE");
    QvLocale::setGlobal(de);
    EXPECT_EQ(QvLocale::global().name(QvLocale::messages), "de_DE");
    EXPECT_EQ(QvLocale::global().name(QvLocale::numeric), "en_US");
    // Puts a default locale back, since the first expectation above relies on finding one.
    QvLocale::setGlobal(QvLocale());
    EXPECT_THROW((void)QvLocale().name(QvLocale::all), std::out_of_range);
    EXPECT_THROW((void)QvLocale().name(-1), std::out_of_range);
}

TEST(QvLocale, TheQueryCanBeMadeToFail) {
    testing::setGlobalQueryFails(true);
    EXPECT_THROW(QvLocale::global(), std::runtime_error);
    testing::setGlobalQueryFails(false);
    EXPECT_NO_THROW(QvLocale::global());
}

TEST(IsSpaceAscii, OnlyTheSixAsciiSpaces) {
    int count = 0;
    // The 256 steps reach each char value once, whether char is signed or not.
    for (int c = -128; c < 128; ++c) count += lcctype::isspace_ascii(static_cast<char>(c)) ? 1 : 0;
    EXPECT_EQ(count, 6);
    for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(lcctype::isspace_ascii(c));
    EXPECT_FALSE(lcctype::isspace_ascii('\xA0'));
}

}  // namespace
}  // namespace fl::i18n
