/*
 * Checks the exception template that carries a message identifier: what an instance reports when
 * it is thrown, cloned, rethrown, copied or caught through a base. The cases throw through
 * throwMsgID or build the exception directly, then look at it as IMsgIDException, as
 * std::exception or as the exact instance. Values attached with boost::error_info show what
 * becomes of extra data in clones and copies. The last case uses an identifier that makes its own
 * message text.
 */
#include <gtest/gtest.h>

#include <boost/exception/error_info.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <memory>

#include "addons/builtins/StringArguments.h"

namespace {

using foundation::core::except::Exception;
using foundation::core::except::IMsgIDException;
using Missing = Exception<TRELVO::string::MissingNotSupported, std::exception, void>;
using MustBeText = Exception<TRELVO::string::MustBeStringScalarOrCharacterVector, std::exception, void>;
using Detail = boost::error_info<struct DetailTag, int>;

TEST(MsgIDExceptionTemplate, IdentifierComesFromCatalogueAndKey) {
    try {
        foundation::core::except::throwMsgID<TRELVO::string::MissingNotSupported>();
    } catch (const IMsgIDException& e) {
        // The identifier is the catalogue, a colon and the key: "TRELVO:string" and
        // "MissingNotSupported", both checked below.
        EXPECT_EQ(e.GetID(), "TRELVO:string:MissingNotSupported");
        EXPECT_EQ(e.GetID(), IMsgIDException::get_error_id(TRELVO::string::MissingNotSupported()));
        // With no text of its own, the identifier itself serves as the message text.
        EXPECT_EQ(e.GetUnicodeMessageTxt(), u"TRELVO:string:MissingNotSupported");
        // what() gives a fixed name, not the message, so a handler that wants the text has to ask
        // the interface for it.
        EXPECT_STREQ(e.what(), "foundation::core::except::IException");
        const auto& m = dynamic_cast<const Missing&>(e);
        EXPECT_EQ(m.GetBaseMsgIDObj().catalogue(), "TRELVO:string");
        EXPECT_EQ(m.GetBaseMsgIDObj().key(), "MissingNotSupported");
        EXPECT_STREQ(static_cast<const std::exception&>(m).what(), e.what());
        return;
    }
    FAIL() << "not caught as IMsgIDException";
}

TEST(MsgIDExceptionTemplate, StartsWithoutErrorInformationOrLocation) {
    MustBeText e{TRELVO::string::MustBeStringScalarOrCharacterVector()};
    // get_error_info gives a null pointer when no value of that kind is attached.
    EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
    EXPECT_EQ(boost::get_error_info<Detail>(e), nullptr);
    EXPECT_EQ(e.GetID(), "TRELVO:string:MustBeStringScalarOrCharacterVector");
}

TEST(MsgIDExceptionTemplate, CloneAndRethrowKeepTheExactType) {
    Missing original{TRELVO::string::MissingNotSupported()};
    original << Detail(42);
    std::unique_ptr<Missing> copy(original.clone());
    // An ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(boost::get_error_info<Detail>(*copy), nullptr);
    EXPECT_EQ(*boost::get_error_info<Detail>(*copy), 42);
    EXPECT_EQ(copy->GetID(), original.GetID());
    try {
        static_cast<const IMsgIDException&>(*copy).GetID();
        // The handler for the other instance stands first, so a mix-up of the two types is
        // reported as such.
        copy->rethrow();
    } catch (const MustBeText&) {
        FAIL() << "wrong instance";
    } catch (const Missing& e) {
        EXPECT_EQ(e.GetID(), "TRELVO:string:MissingNotSupported");
        EXPECT_EQ(*boost::get_error_info<Detail>(e), 42);
        return;
    }
    FAIL() << "rethrow did not throw the same instance";
}

TEST(MsgIDExceptionTemplate, CopiesShareTheErrorInformation) {
    Missing a{TRELVO::string::MissingNotSupported()};
    a << Detail(1);
    Missing b(a);
    a << Detail(2);  // replaces the entry in the shared container
    EXPECT_EQ(*boost::get_error_info<Detail>(b), 2);
}

TEST(MsgIDExceptionTemplate, CaughtAsStdException) {
    try {
        foundation::core::except::throwMsgID<TRELVO::string::MustBeStringScalarOrCharacterVector>();
    } catch (const std::exception& e) {
        // The pointer form gives null for a wrong type instead of throwing, so the mismatch shows
        // as a failed expectation.
        EXPECT_NE(dynamic_cast<const MustBeText*>(&e), nullptr);
        return;
    }
    FAIL();
}

}  // namespace

namespace {

// An identifier with a text of its own, made from its one argument.
class WithText : public resource_core::BaseMsgID {
public:
    explicit WithText(const fl::ustring& detail) : BaseMsgID("test:area", "WithText") { addArgument(detail); }
    // Reads back what the constructor stored at position 0; at() throws when there is no argument.
    fl::ustring messageText() const { return u"said: " + std::get<fl::ustring>(arguments().at(0)); }
};

TEST(MsgIDExceptionTemplate, AnIdentifierWithATextOfItsOwnGivesTheMessageText) {
    Exception<WithText, std::exception, void> original(WithText(u"x"));
    std::unique_ptr<IMsgIDException> copy(original.clone());
    EXPECT_EQ(copy->GetID(), "test:area:WithText");
    EXPECT_EQ(copy->GetUnicodeMessageTxt(), u"said: x");
}

}  // namespace
