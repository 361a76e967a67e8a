/*
 * Checks how a message identifier is turned into text, and what an exception that overrides only
 * GetID and what shows to the user.
 */
#include <gtest/gtest.h>

#include "foundation/core/except/IMsgIDException.h"

namespace {

using foundation::core::except::IMsgIDException;

class Probe : public IMsgIDException {
public:
    std::string GetID() const override { return "comp:area:Probe"; }
    // The single byte E9 is not valid UTF-8, yet the test below expects it to arrive as U+00E9.
    const char* what() const noexcept override { return "probe \xE9"; }
};

TEST(MsgID, ErrorIdJoinsCatalogueAndKeyWithoutArguments) {
    resource_core::BaseMsgID id("TRELVO:string", "MissingNotSupported");
    id.addArgument(std::string("ignored"));
    id.addArgument(std::uint64_t{7});
    EXPECT_EQ(IMsgIDException::get_error_id(id), "TRELVO:string:MissingNotSupported");
    // With an empty catalogue the colon goes too.
    EXPECT_EQ(IMsgIDException::get_error_id(resource_core::BaseMsgID("", "Bare")), "Bare");
    ASSERT_EQ(id.arguments().size(), 2u);
}

TEST(MsgID, UserTextsDefaultToWhatAndIdentifier) {
    Probe p;
    EXPECT_EQ(p.ToUstringImpl(), u"probe \u00E9");
    EXPECT_EQ(p.GetUnicodeMessageTxt(), u"comp:area:Probe");
    EXPECT_STREQ(p.foundation::core::except::IException::what(), "foundation::core::except::IException");
}

}  // namespace
