/*
 * Checks base64Decode on UTF-16 text, with one table of inputs and the bytes expected back, and
 * one list of inputs that must throw std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/crypto/utils/base64.h"

namespace {

using foundation::crypto::utils::base64Decode;

// Lets the decoded bytes be compared with the table's string literals.
std::string text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64Decode, DecodesPaddedGroupsAndSkipsLineBreaks) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {{u"", ""},
                 {u"Zg==", "f"},
                 {u"Zm8=", "fo"},
                 {u"Zm9v", "foo"},
                 {u"Zm9vYg==", "foob"},
                 {u"Zm9v\nYmFy\r\n", "foobar"},
                 {u"+/+/", "\xfb\xff\xbf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(text(base64Decode(c.in)), c.out);
    }
}

TEST(Base64Decode, RejectsWhatIsNotBase64) {
    // Bad lengths, misplaced padding, groups after padding, and characters outside the alphabet,
    // one of them not ASCII.
    for (const char16_t* bad : {u"Zg=", u"Zm9", u"Z===", u"=Zg=", u"Zg==Zg==", u"Zm9v!", u"Zm9\u00e9"}) {
        EXPECT_THROW(base64Decode(bad), std::invalid_argument);
    }
}

}  // namespace
