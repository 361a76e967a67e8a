#pragma once
// Arguments of a built-in function, in the extension host's JSON form, that
// are not one text, with the message identifier the text-argument readers
// raise for each. Walk them in a table test:
//
//   for (const auto& c : vy::testing::kArgumentsThatAreNotOneText) {
//       SCOPED_TRACE(c.argument);
//       EXPECT_EQ(run(fn, call(0, {c.argument})).errorId, c.id);
//   }

namespace vy::testing {

inline constexpr const char* kNotOneTextId = "TRELVO:string:MustBeStringScalarOrCharacterVector";
inline constexpr const char* kMissingTextId = "TRELVO:string:MissingNotSupported";

struct NotOneText {
    const char* argument;
    const char* id;
};

inline constexpr NotOneText kArgumentsThatAreNotOneText[] = {
    {"null", kNotOneTextId},
    {R"({"class": "char", "dims": [0, 3], "data": []})", kNotOneTextId},
    {R"({"class": "char", "dims": [2, 3], "data": [97, 98, 99, 100, 101, 102]})", kNotOneTextId},
    {R"({"class": "double", "data": [1]})", kNotOneTextId},
    {R"({"class": "logical", "data": [true]})", kNotOneTextId},
    {R"({"class": "struct", "fields": ["a"]})", kNotOneTextId},
    {R"({"class": "cell", "dims": [1, 1], "cells": [null]})", kNotOneTextId},
    {R"({"class": "cell", "dims": [1, 1], "cells": [{"class": "char", "text": "/a"}]})", kNotOneTextId},
    {R"({"class": "string", "dims": [1, 2], "strings": ["/a", "/b"]})", kNotOneTextId},
    {R"({"class": "string", "strings": [null]})", kMissingTextId},
};

}  // namespace vy::testing
