/*
 * Pins down how the JSON Value variant behaves from outside: the order of its alternatives, strict
 * typed access, subscripting, and copy and move. Two tests work from a list holding one value of
 * each alternative, placed so that position equals the which() index. The conversion checks turn
 * exceptions into text, so whole messages are compared and not just the fact of a throw. Each test
 * builds its own values, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "foundation/json/Value.h"

namespace foundation::json {
namespace {

// Only std::runtime_error and its subclasses become text; another exception type escapes and fails
// the calling test.
std::string conversionError(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Element i must hold the alternative with index i. The literal suffixes select it: 1.5 is a
// double at 3, 2.5f a float at 7, -3L a long at 8.
std::vector<Value> oneOfEach() {
    return {Value(),
            Value(Null{}),
            Value(true),
            Value(1.5),
            Value(std::string("s")),
            Value(Array{Value(1L)}),
            Value(Object{{"k", Value(2L)}}),
            Value(2.5f),
            Value(-3L),
            Value(4UL)};
}

TEST(JsonValue, IndexOrderIsFixed) {
    auto values = oneOfEach();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(values[i].which(), i);
    // A pointer converts implicitly to bool, so a literal could land in the wrong alternative
    // without a string constructor that takes it.
    EXPECT_EQ(Value("literal").which(), Value::STRING);
}

TEST(JsonValue, TypedAccessorsAreStrictAndNameBothTypes) {
    // Listed in index order, because both the held and the wanted index look up their name here.
    const char* names[] = {"undefined", "null",   "bool",  "double", "string",
                           "array",     "object", "float", "long",   "unsigned long"};
    struct Wanted {
        int index;
        std::function<void(Value&)> get;
    } wanted[] = {
        {Value::STRING, [](Value& v) { v.getString(); }},
        {Value::BOOL, [](Value& v) { v.getBool(); }},
        {Value::OBJECT, [](Value& v) { static_cast<const Value&>(v).getObject(); }},
        {Value::ARRAY, [](Value& v) { v.getArray(); }},
    };
    for (const auto& w : wanted) {
        auto values = oneOfEach();
        for (int held = 0; held < 10; ++held) {
            Value before = values[held];
            // With a long held and a string wanted, the text is "invalid conversion: long to
            // string".
            std::string err = conversionError([&] { w.get(values[held]); });
            if (held == w.index) {
                EXPECT_EQ(err, "no error");
            } else {
                EXPECT_EQ(err, std::string("invalid conversion: ") + names[held] + " to " + names[w.index]);
            }
            // A refused access must leave both the alternative and its content as they were.
            EXPECT_EQ(values[held].which(), held);
            EXPECT_EQ(serialize(values[held]), serialize(before));
        }
    }
}

TEST(JsonValue, ConstSubscriptAnswersTheSharedUndefinedAndInsertsNothing) {
    const Value v(Object{{"a", Value(1L)}});
    // Comparing addresses shows that the answer is the shared object itself and not a copy.
    const Value& missing = v["b"];
    EXPECT_EQ(&missing, &Value::UNDEFINED);
    EXPECT_EQ(missing.which(), Value::UNDEFINED_INDEX);
    EXPECT_EQ(v.getObject().size(), 1u);
    EXPECT_EQ(boost::get<long>(v["a"].variant()), 1L);

    const Value arr(Array{});
    EXPECT_EQ(conversionError([&] { arr["a"]; }), "invalid conversion: array to object");
}

TEST(JsonValue, MutableSubscriptInsertsUndefinedInByteOrderOrRefuses) {
    Value v(Object{});
    // The bare subscript alone creates the member.
    v["b"];
    v["B"] = Value(true);
    v["\xc3\xa9"] = Value(1L);
    v["a"] = Value(2L);
    std::vector<std::string> keys;
    for (const auto& [k, m] : v.getObject()) keys.push_back(k);
    // Keys compare as unsigned bytes: B is 0x42, a is 0x61, b is 0x62, and 0xc3 comes last. A
    // signed comparison would put it first.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
    EXPECT_EQ(v["b"].which(), Value::UNDEFINED_INDEX);

    Value s(std::string("text"));
    EXPECT_EQ(conversionError([&] { s["k"]; }), "invalid conversion: string to object");
    EXPECT_EQ(s.getString(), "text");
}

TEST(JsonValue, CopiesAreDeep) {
    Value src(Object{{"list", Value(Array{Value(1L)})}, {"name", Value("a")}});
    Value copy = src;
    copy["name"] = Value("b");
    // Changing a nested array shows that the copy goes below the top level.
    copy["list"].getArray().push_back(Value(2L));
    EXPECT_EQ(src["name"].getString(), "a");
    EXPECT_EQ(src["list"].getArray().size(), 1u);

    Value assigned(Array{});
    assigned = src;
    assigned["name"].getString() += "!";
    EXPECT_EQ(src["name"].getString(), "a");
    EXPECT_EQ(serialize(assigned), R"({"list":[1],"name":"a!"})");
}

TEST(JsonValue, MovedFromContainersKeepTheirIndexEmpty) {
    Value arr(Array{Value(1L), Value(2L)});
    Value taken(std::move(arr));
    // Reading the moved-from value is intended: it keeps its alternative and gives up its
    // elements.
    EXPECT_EQ(arr.which(), Value::ARRAY);
    EXPECT_TRUE(arr.getArray().empty());
    EXPECT_EQ(taken.getArray().size(), 2u);

    Value obj(Object{{"k", Value(1L)}});
    Value other(Object{});
    other = std::move(obj);
    EXPECT_EQ(obj.which(), Value::OBJECT);
    EXPECT_EQ(other.getObject().count("k"), 1u);

    Value target(Object{{"k", Value(1L)}});
    // Assignment may also switch alternatives, here from object to string.
    target = Value(std::string("now a string"));
    EXPECT_EQ(target.which(), Value::STRING);
    EXPECT_EQ(target.getString(), "now a string");
}

}  // namespace
}  // namespace foundation::json
