/*
 * Checks how launch input is turned into names and options: a comma-separated argument, a JSON
 * tree of compositions, a JSON list of start groups and the raw bytes of a file. The cases sit in
 * tables, and SCOPED_TRACE names the row that fails. Two of the vectors are filled before the call
 * on purpose: hierarchy parsing adds to what the caller's vector holds, while group lookup
 * replaces it, and callers may depend on either.
 */
#include "LaunchFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

#include "vy/testing/TempDir.h"

using namespace vy::daemon;
using ::testing::ElementsAre;

// One comma at the very end closes the last text without opening an empty one, so "app," gives
// just "app" while "app,," gives "app" and one empty text. An empty text between two commas is
// kept, so later options hold their position. An empty argument still yields one text, so the
// first element can be read without a check.
TEST(SplitLaunchArgument, CommasSeparateTheNameAndItsOptions) {
    struct Case {
        std::string argument;
        std::vector<std::string> texts;
    } cases[] = {
        {"app", {"app"}},
        {"app,-port,17725", {"app", "-port", "17725"}},
        {"app,", {"app"}},
        {"app,,x", {"app", "", "x"}},
        {"app,,", {"app", ""}},
        {"b,-execOrder", {"b", "-execOrder"}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(SplitLaunchArgument(c.argument), c.texts);
    }
}

// A name is the path of the enclosing compositions joined by slashes, with the component last: d
// inside sub inside comp becomes comp/sub/d. It comes before comp/b because a subtree is read
// where it stands. Finding no component at all still counts as success.
TEST(CompositionHierarchy, ComponentNamesArePathsInDocumentOrder) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"nested, with a single-node Contents",
         R"({"Type":"composition","Name":"comp","Contents":[{"Type":"component","Name":"a"},
             {"Type":"composition","Name":"sub","Contents":{"Type":"component","Name":"d"}},
             {"Type":"component","Name":"b"}]})",
         {"comp/a", "comp/sub/d", "comp/b"}},
        {"root Contents one component",
         R"({"Type":"composition","Name":"c","Contents":{"Type":"component","Name":"x"}})",
         {"c/x"}},
        {"a lone component", R"({"Type":"component","Name":"solo"})", {"solo"}},
        {"other types are ignored",
         R"({"Type":"composition","Name":"c","Contents":[{"Type":"port","Name":"p"},{"Type":"component","Name":"x"}]})",
         {"c/x"}},
        {"empty Contents", R"({"Type":"composition","Name":"c","Contents":[]})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        EXPECT_TRUE(ParseCompositionHierarchy(c.text, names));
        EXPECT_EQ(names, c.names);
    }
}

// A bad node costs only itself and what lies below it; its siblings are read and the call still
// returns true. A composition without a Name also loses its good child x, which has no complete
// path to be listed under.
TEST(CompositionHierarchy, AMalformedNodeIsSkippedAndTheRestRead) {
    struct Case {
        const char* what;
        std::string badNode;
    } cases[] = {
        {"no Type", R"({"Name":"x"})"},
        {"Type not a text", R"({"Type":7,"Name":"x"})"},
        {"component without Name", R"({"Type":"component"})"},
        {"Name not a text", R"({"Type":"component","Name":["x"]})"},
        {"composition without Contents", R"({"Type":"composition","Name":"s"})"},
        {"composition without Name", R"({"Type":"composition","Contents":[{"Type":"component","Name":"x"}]})"},
        {"Contents of another kind", R"({"Type":"composition","Name":"s","Contents":5})"},
        {"a member that is no node", R"("x")"},
        {"a subtree with a bad member after a good one",
         R"({"Type":"composition","Name":"s","Contents":[{"Type":"component","Name":"y"},{"Type":"component"}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry already present must survive, which shows that parsing appends and does not
        // clear.
        std::vector<std::string> names{"kept"};
        std::string text = R"({"Type":"composition","Name":"c","Contents":[{"Type":"component","Name":"a"},)" +
                           c.badNode + R"(,{"Type":"component","Name":"b"}]})";
        EXPECT_TRUE(ParseCompositionHierarchy(text, names));
        std::vector<std::string> expected{"kept", "c/a", "c/b"};
        // Names read before the error in a subtree stay.
        if (c.badNode.find(R"("Name":"y")") != std::string::npos) expected = {"kept", "c/a", "c/s/y", "c/b"};
        EXPECT_EQ(names, expected);
    }
}

// The last text holds a complete component followed by a stray x. It must be refused as a whole,
// with no "a" left in the vector, so names may be handed out only after the entire text has
// parsed.
TEST(CompositionHierarchy, TextThatIsNotJsonIsRefused) {
    for (std::string text : {"", "{", "not json", R"({"Type":"component","Name":"a"} x)"}) {
        SCOPED_TRACE(text);
        std::vector<std::string> names;
        EXPECT_FALSE(ParseCompositionHierarchy(text, names));
        EXPECT_TRUE(names.empty());
    }
}

// Groups are checked in order up to the first one holding "b". A wrong type ahead of the match
// makes the text Invalid, as in [["a",2],["b"]], while [["b"],[1]] is Found because reading stops
// at the match. NotFound means the text was well formed but does not name the application.
TEST(ExecutionGroups, TheFirstGroupNamingTheApplicationIsFound) {
    struct Case {
        const char* what;
        std::string text;
        GroupLookup result;
        std::vector<std::string> members;
    } cases[] = {
        {"b in the second group", R"({"ExecutionOrder":[["a"],["b","c"]]})", GroupLookup::Found, {"b", "c"}},
        {"first group wins", R"({"ExecutionOrder":[["c","b"],["b"]]})", GroupLookup::Found, {"c", "b"}},
        {"a single name is a group", R"({"ExecutionOrder":["a","b"]})", GroupLookup::Found, {"b"}},
        {"an object is walked by its values",
         R"({"ExecutionOrder":[{"x":"b","y":"c"}]})",
         GroupLookup::Found,
         {"b", "c"}},
        {"in no group", R"({"ExecutionOrder":[["a"],["c"]]})", GroupLookup::NotFound, {}},
        {"no groups", R"({"ExecutionOrder":[]})", GroupLookup::NotFound, {}},
        {"later groups are not read", R"({"ExecutionOrder":[["b"],[1]]})", GroupLookup::Found, {"b"}},
        {"not JSON", "groups", GroupLookup::Invalid, {}},
        {"empty file", "", GroupLookup::Invalid, {}},
        {"not an object", R"([["b"]])", GroupLookup::Invalid, {}},
        {"no ExecutionOrder", R"({"Order":[["b"]]})", GroupLookup::Invalid, {}},
        {"ExecutionOrder null", R"({"ExecutionOrder":null})", GroupLookup::Invalid, {}},
        {"a member that is no text", R"({"ExecutionOrder":[["a",2],["b"]]})", GroupLookup::Invalid, {}},
        {"a group that is a number", R"({"ExecutionOrder":[3]})", GroupLookup::Invalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stale entry must be gone after Found and after NotFound, where the expected list is
        // empty. For Invalid the content is left open, so it is not compared.
        std::vector<std::string> members{"stale"};
        EXPECT_EQ(FindExecutionGroup(c.text, "b", members), c.result);
        if (c.result != GroupLookup::Invalid) {
            EXPECT_EQ(members, c.members);
        }
    }
}

TEST(ReadWholeFile, ReadsBytesAndThrowsTheSystemErrorForAMissingFile) {
    vy::testing::TempDir dir;
    // The length is given because the text holds a zero byte, at which a plain literal would end
    // after "a". The "\r\n" shows that line ends are not converted.
    std::string bytes("a\0b\r\n", 5);
    vy::testing::writeFile(dir / "f", bytes);
    EXPECT_EQ(ReadWholeFile(dir / "f"), bytes);
    try {
        ReadWholeFile(dir / "missing");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}
