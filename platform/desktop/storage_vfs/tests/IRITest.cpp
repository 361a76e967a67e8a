/*
 * Runs paths through toAbsoluteIRI and back through pathFromIRI, then checks the refused input.
 */
#include "foundation/storage/vfs/IRI.h"

#include <gtest/gtest.h>

using namespace foundation::storage::vfs;

TEST(IRI, AbsoluteFileAddressesEscapeAndReadBack) {
    const std::pair<fl::ustring, std::string> cases[] = {
        {u"/data/a.txt", "file:///data/a.txt"},
        {u"/data/it's a \u00E9.m", "file:///data/it%27s%20a%20%C3%A9.m"},
        {u"/x%y#z?", "file:///x%25y%23z%3F"},
    };
    for (const auto& [path, iri] : cases) {
        EXPECT_EQ(toAbsoluteIRI(path, "file"), iri);
        EXPECT_EQ(pathFromIRI(iri).string(), path);
    }
    // The result depends on the folder the test runs in, so only the start is compared; the third
    // slash shows that the path was made absolute.
    EXPECT_EQ(toAbsoluteIRI(u"rel/a", "file").rfind("file:///", 0), 0u);
    EXPECT_EQ(schemeOf("file:///a"), "file");
    EXPECT_THROW((void)toAbsoluteIRI(u"", "file"), std::invalid_argument);
    EXPECT_THROW((void)pathFromIRI("http://x/a"), std::invalid_argument);
    // One escape is cut off by the end of the text, the next has its two characters but no hex
    // digits.
    EXPECT_THROW((void)pathFromIRI("file:///a%2"), std::invalid_argument);
    EXPECT_THROW((void)pathFromIRI("file:///a%zz"), std::invalid_argument);
}
