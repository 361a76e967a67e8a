/*
 * Writes small JSON manifests, reads them back through OpenManifest and compares the text each
 * typed persistency value is encoded to. Small helpers build the JSON: scalar makes a value's
 * members, entry wraps them into a list element, readPairs writes and opens the manifest, and
 * encode picks out the single result. Table tests feed these helpers through expectEncodings or a
 * loop over bad inputs. The last two tests run code in a child process instead, because they check
 * what is printed.
 */
#include <ara/manifestreader/manifest.h>
#include <vy/testing/Process.h>
#include <vy/testing/TempDir.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "EncodedManifestValue.h"

namespace {

using ara::manifestreader::OpenManifest;
using ara::manifestreader::PersistencyInstallKeyValues;

// Takes the list elements without the enclosing brackets, separated by commas when there are
// several. A manifest that does not open is recorded as a test failure here, since the empty
// result returned for it looks the same as the one a bad value produces.
PersistencyInstallKeyValues readPairs(const std::string& entriesJson) {
    vy::testing::TempDir dir("encval");
    vy::testing::writeFile(dir / "pm.json", "{\"PersistencyKeyValuePairs\": [" + entriesJson + "]}");
    auto opened = OpenManifest(dir / "pm.json");
    EXPECT_TRUE(opened.HasValue()) << entriesJson;
    if (!opened.HasValue()) return {};
    return opened.Value()->getValue<PersistencyInstallKeyValues>("").Value();
}

// Pastes its arguments in without escaping, so they must already be valid JSON text. The second
// argument is a bare member list without braces, as it shares one object with the specifier and
// the key.
std::string entry(const std::string& key, const std::string& valueObjectMembers) {
    return "{\"InstanceSpecifier\": \"App/Kvs\", \"Key\": \"" + key + "\", " + valueObjectMembers + "}";
}

// The encoded value of one entry, or nullopt when the manifest yielded no pairs.
std::optional<std::string> encode(const std::string& valueObjectMembers) {
    const auto pairs = readPairs(entry("k", valueObjectMembers));
    const auto it = pairs.keyValuePairs.find("App/Kvs");
    // Keeps two outcomes apart: nullopt means the pair is gone, while an engaged empty string
    // means the pair exists and its value encoded to nothing.
    if (it == pairs.keyValuePairs.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front().second;
}

// The value is inserted as raw JSON, so the caller chooses its form: 300 gives a number, "\"300\""
// gives a string.
std::string scalar(const std::string& type, const std::string& jsonValue) {
    return "\"ValueType\": \"" + type + "\", \"Value\": " + jsonValue;
}

struct EncodeCase {
    std::string members;
    std::string encoded;
};

// Returns void because ASSERT_TRUE needs that. A lost pair ends the remaining cases of the table,
// as there is nothing to dereference; a wrong text is reported and the loop goes on.
void expectEncodings(const std::vector<EncodeCase>& cases) {
    for (const auto& c : cases) {
        const auto encoded = encode(c.members);
        ASSERT_TRUE(encoded.has_value()) << c.members;
        EXPECT_EQ(*encoded, c.encoded) << c.members;
    }
}

// Expected texts are those of a little-endian host, which every target is.
TEST(EncodedManifestValue, ScalarsAreBase64OfTheirBytesAndTheByteOrder) {
    // The text is Base64 without '=' padding, followed by 'l' for little-endian. For example,
    // uint16_t 300 is 0x012C, stored as bytes 2C 01, which encode to "LAE" and so give "LAEl".
    // Quoted numbers encode like bare ones.
    const std::vector<EncodeCase> cases = {
        {scalar("bool", "true"), "AQl"},           {scalar("bool", "false"), "AAl"},
        {scalar("bool", "\"1\""), "AQl"},          {scalar("bool", "0"), "AAl"},
        {scalar("int8_t", "-1"), "/wl"},           {scalar("int8_t", "-128"), "gAl"},
        {scalar("uint8_t", "7"), "Bwl"},  // a number, not the character '7'
        {scalar("uint8_t", "255"), "/wl"},         {scalar("int16_t", "-2"), "/v8l"},
        {scalar("uint16_t", "300"), "LAEl"},       {scalar("uint16_t", "\"300\""), "LAEl"},
        {scalar("int32_t", "1"), "AQAAAAl"},       {scalar("uint32_t", "4294967295"), "/////wl"},
        {scalar("float", "1.5"), "AADAPwl"},       {scalar("float", "-0.25"), "AACAvgl"},
        {scalar("int64_t", "-1"), "//////////8l"}, {scalar("int64_t", "-9223372036854775808"), "AAAAAAAAAIAl"},
        {scalar("uint64_t", "1"), "AQAAAAAAAAAl"}, {scalar("uint64_t", "18446744073709551615"), "//////////8l"},
        {scalar("double", "1.5"), "AAAAAAAA+D8l"},
    };
    expectEncodings(cases);
}

TEST(EncodedManifestValue, OutOfRangeOrUnreadableValueEmptiesTheWholeMap) {
    // Several of these lie one step outside the type's range, such as 256 for uint8_t and -129 for
    // int8_t, so that wrapping or clamping would show up as a surviving pair.
    const std::vector<std::string> bad = {
        scalar("uint8_t", "256"),
        scalar("int8_t", "-129"),
        scalar("int32_t", "\"abc\""),
        scalar("uint16_t", "65536"),
        scalar("int16_t", "32768"),
        scalar("int32_t", "2147483648"),
        scalar("bool", "\"yes\""),
        scalar("uint8_t", "7.5"),
        scalar("double", "\"1.5x\""),
        "\"ValueType\": \"uint8_t\"",  // no "Value"
        "\"Value\": 1",                // no "ValueType"
    };
    for (const auto& members : bad) {
        // A good entry before the bad one is lost as well.
        const auto pairs = readPairs(entry("good", scalar("uint8_t", "1")) + ", " + entry("bad", members));
        EXPECT_TRUE(pairs.keyValuePairs.empty()) << members;
    }
}

TEST(EncodedManifestValue, UnknownTypeGivesTheEmptyText) {
    // Comparing with a string also fails on nullopt, so this checks that an unknown type keeps its
    // pair, unlike an unreadable value, which drops the map.
    EXPECT_EQ(encode(scalar("string", "\"hello\"")), std::string());
    EXPECT_EQ(encode("\"ValueType\": \"char\""), std::string());  // its "Value" is not needed
}

TEST(EncodedManifestValue, StructuresJoinTheirMembers) {
    // Members are encoded one by one and concatenated with no separator, each scalar keeping its
    // own 'l': true and 7 give "AQl" and "Bwl", hence "AQlBwl". Nested structures and arrays are
    // joined in the same way.
    const std::vector<EncodeCase> cases = {
        {R"("ValueType": "struct", "Value": [{"ValueType": "bool", "Value": true},
                                             {"ValueType": "uint8_t", "Value": 7}])",
         "AQlBwl"},
        // A member of a type that is not known contributes nothing.
        {R"("ValueType": "struct", "Value": [{"ValueType": "string", "Value": "x"},
                                             {"ValueType": "uint16_t", "Value": 300}])",
         "LAEl"},
        {R"("ValueType": "struct", "Value": [
              {"ValueType": "struct", "Value": [{"ValueType": "uint8_t", "Value": 7}]},
              {"ValueType": "array", "ValueBaseType": "bool", "Value": [true, false]},
              {"ValueType": "int32_t", "Value": 1}])",
         "Bwl10AQAAAAl"},
        {R"("ValueType": "struct", "Value": [])", ""},
    };
    expectEncodings(cases);
}

TEST(EncodedManifestValue, ArraysAreOneBlockBooleansOneCharacterEach) {
    // Numeric elements are packed first and encoded once, with a single marker: int16_t 1 and 2
    // are bytes 01 00 02 00, giving "AQACAA" plus 'l'. An empty numeric array therefore still
    // yields "l", whereas an empty boolean array yields nothing. Structure elements carry just a
    // "Value" list, as the base type already says what they are.
    const std::vector<EncodeCase> cases = {
        {R"("ValueType": "array", "ValueBaseType": "int16_t", "Value": [1, 2])", "AQACAAl"},
        {R"("ValueType": "array", "ValueBaseType": "double", "Value": [1, 2, 3])", "AAAAAAAA8D8AAAAAAAAAQAAAAAAAAAhAl"},
        {R"("ValueType": "array", "ValueBaseType": "uint8_t", "Value": ["7"])", "Bwl"},
        {R"("ValueType": "array", "ValueBaseType": "int32_t", "Value": [])", "l"},
        {R"("ValueType": "array", "ValueBaseType": "bool", "Value": [true, false, true])", "101"},
        {R"("ValueType": "array", "ValueBaseType": "bool", "Value": [1, 0])", "10"},
        {R"("ValueType": "array", "ValueBaseType": "bool", "Value": [])", ""},
        {R"("ValueType": "array", "ValueBaseType": "struct", "Value": [
              {"Value": [{"ValueType": "bool", "Value": true}]},
              {"Value": [{"ValueType": "uint8_t", "Value": 7}, {"ValueType": "bool", "Value": false}]}])",
         "AQlBwlAAl"},
        {R"("ValueType": "array", "ValueBaseType": "string", "Value": ["a"])", ""},
    };
    expectEncodings(cases);
}

TEST(EncodedManifestValue, BadArraysEmptyTheWholeMap) {
    // The last case fails two levels down, in a structure member without "ValueType", and must
    // still empty the map.
    const std::vector<std::string> bad = {
        R"("ValueType": "array", "Value": [1])",                                   // no base type
        R"("ValueType": "array", "ValueBaseType": "uint8_t", "Value": [1, 256])",  // element out of range
        R"("ValueType": "array", "ValueBaseType": "bool", "Value": [true, "maybe"])",
        R"("ValueType": "array", "ValueBaseType": "int16_t")",  // no "Value"
        R"("ValueType": "array", "ValueBaseType": "struct", "Value": [{"Value": [{"Value": 1}]}])",
    };
    for (const auto& members : bad) {
        EXPECT_EQ(encode(members), std::nullopt) << members;
    }
}

// Arrays of more than 2^32 elements cannot be built in a test; the warning is
// driven through the check the encoders call with the element count.
TEST(EncodedManifestValue, WarnsThroughUtlWhenACountExceedsUint32) {
    using namespace ara::manifestreader::internal;
    vy::testing::TempDir dir("utl");
    vy::testing::ProcessOptions options;
    options.workingDir = dir.path();  // no execution manifest: DLT printing to the console
    const auto r = vy::testing::runInChild(
        [] {
            WarnIfCountExceedsUint32(UtlLogger<int>(), 4294967295ull);  // fits: says nothing
            std::printf("--between--\n");
            // Pushes the marker out before the second call, so that it precedes whatever that call
            // writes, even if the warning bypasses this buffer.
            std::fflush(stdout);
            WarnIfCountExceedsUint32(UtlLogger<int>(), 4294967296ull);
            return 0;
        },
        options);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Both outputs are searched together, so the test does not depend on which stream the warning
    // uses.
    const std::string all = r.out + r.err;
    const auto between = all.find("--between--");
    ASSERT_NE(between, std::string::npos) << all;
    const std::string text = "Warning: vector size 4294967296 exceeds uint32_t max; data will be truncated";
    const auto warning = all.find(text);
    // Must stop here on a miss: npos is the largest size_t and would satisfy the greater-than
    // check below.
    ASSERT_NE(warning, std::string::npos) << all;
    EXPECT_GT(warning, between);
    EXPECT_EQ(all.find("exceeds uint32_t max", warning + text.size()), std::string::npos) << "warned twice";
    EXPECT_NE(all.find("#UTL"), std::string::npos) << all;
}

TEST(EncodedManifestValue, EncodingArraysLeavesTheLoggingUntouched) {
    // The "#UTL" logger (and with it the log back end) is only made to warn.
    vy::testing::TempDir dir("utl");
    vy::testing::ProcessOptions options;
    options.workingDir = dir.path();
    const auto r = vy::testing::runInChild(
        [] {
            // '?' cannot occur in an encoded text, so a lost pair is visible in the output.
            const auto encoded =
                encode(R"("ValueType": "array", "ValueBaseType": "int16_t", "Value": [1, 2])").value_or("?") +
                encode(R"("ValueType": "array", "ValueBaseType": "bool", "Value": [true])").value_or("?");
            std::printf("%s\n", encoded.c_str());
            return 0;
        },
        options);
    ASSERT_TRUE(r.exited) << r.err;
    // The exact match, "AQACAAl" followed by "1", also rules out log lines on standard output.
    EXPECT_EQ(r.out, "AQACAAl1\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
