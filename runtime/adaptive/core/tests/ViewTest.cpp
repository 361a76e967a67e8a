/*
 * Checks who owns the characters or elements behind each type. StringView and Span look at storage
 * held elsewhere, while InstanceSpecifier keeps its own copy of the text it is given.
 */
#include <ara/core/instance_specifier.h>
#include <ara/core/span.h>
#include <ara/core/string_view.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ara::core::InstanceSpecifier;
using ara::core::StringView;

TEST(InstanceSpecifier, KeepsAnyTextUnchanged) {
    for (const char* text : {"App/Port/kvs", "", "noslash", "/leading", "a//b/"}) {
        // The braces matter: with parentheses this line would declare a function taking a
        // StringView named text.
        InstanceSpecifier spec{StringView(text)};
        EXPECT_EQ(std::string(spec.ToString()), text);
        InstanceSpecifier copy = spec;
        EXPECT_EQ(copy, spec);
        EXPECT_TRUE(InstanceSpecifier::Create(text).HasValue());
    }
}

TEST(InstanceSpecifier, OwnsACopyOfItsText) {
    std::string source = "App/Kvs";
    InstanceSpecifier spec{StringView(source)};
    source[0] = 'X';
    EXPECT_EQ(std::string(spec.ToString()), "App/Kvs");
}

TEST(InstanceSpecifier, TakesOnlyTheViewedCharacters) {
    const char text[] = "App/Kvs/rest";
    InstanceSpecifier spec{StringView(text, 7)};  // not terminated after "App/Kvs"
    EXPECT_EQ(std::string(spec.ToString()), "App/Kvs");
}

TEST(StringView, ViewsTextWithoutOwningIt) {
    // The explicit length keeps the embedded null: 3 + 1 + 8 = 12 characters. Built from the bare
    // literal, the string would stop at "key".
    std::string text("key\0with nul", 12);
    StringView v(text);
    EXPECT_EQ(v.size(), 12u);
    EXPECT_EQ(std::string(v), text);
    EXPECT_EQ(StringView("abc"), StringView(std::string("abc")));
    EXPECT_TRUE(StringView(nullptr).empty());
    EXPECT_TRUE(StringView().empty());
}

TEST(Span, ViewsAWritableBuffer) {
    std::vector<char> buf(4, 'a');
    ara::core::Span<char> s(buf);
    ASSERT_EQ(s.size(), 4u);
    s[1] = 'b';
    // The write through the span shows up in the vector, so no copy was made.
    EXPECT_EQ(buf[1], 'b');
    EXPECT_EQ(s.subspan(1, 2).data(), buf.data() + 1);
}

}  // namespace
