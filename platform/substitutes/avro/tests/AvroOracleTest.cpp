// Byte-for-byte comparison with an independent Avro implementation
// (Debian's python3-avro), on valid data: every case is written once with this codec
// and once by the oracle from a schema and a JSON datum.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avro/Specific.h"
#include "vy/testing/Process.h"

namespace avro::test {
namespace {

// Pairs two hand-written descriptions of one value: the JSON line the oracle encodes and the
// function that makes this codec write it. Both must change together, since only the final
// comparison ties them.
struct OracleCase {
    std::string name;
    // Must contain no raw line break: the test ends each case with one and matches answers to
    // cases by position.
    std::string schemaAndDatum;  // one JSON line for the oracle
    std::function<void(Encoder&)> write;
};

// Gives two lower-case digits per byte, high half first, so 0xff 0x10 becomes "ff10". The oracle's
// lines are compared as text and need this same form.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string encodeHex(const std::function<void(Encoder&)>& write) {
    // A chunk size of 3 makes all but the shortest encodings cross chunk boundaries in the stream.
    auto out = memoryOutputStream(3);
    auto e = binaryEncoder();
    // The encoder needs its stream before anything is written, and the flush must precede the
    // snapshot because the encoder may still hold buffered bytes.
    e->init(*out);
    write(*e);
    e->flush();
    return hex(snapshot(*out));
}

std::vector<OracleCase> cases() {
    // Chosen around the length steps of zigzag varints: 63 and -64 map to 126 and 127 and fit one
    // byte, while 64 and -65 map to 128 and 129 and need two. The 64-bit extremes take ten.
    std::vector<int64_t> longs{0, 1, -1, 63, -64, 64, -65, 8191, 1LL << 40, -(1LL << 40), INT64_MAX, INT64_MIN};
    // Must list the same values in the same order as the vector above; 1LL << 40 is 1099511627776.
    std::string longsJson =
        "[0,1,-1,63,-64,64,-65,8191,1099511627776,-1099511627776,"
        "9223372036854775807,-9223372036854775808]";
    return {
        {"longs", R"({"schema": {"type": "array", "items": "long"}, "datum": )" + longsJson + "}",
         [=](Encoder& e) { avro::encode(e, longs); }},
        {"int extremes", R"({"schema": {"type": "array", "items": "int"}, "datum": [2147483647, -2147483648, 0]})",
         [](Encoder& e) {
             avro::encode(e, std::vector<int32_t>{INT32_MAX, INT32_MIN, 0});
         }},
        {"strings", R"({"schema": {"type": "array", "items": "string"}, "datum": ["", "a", "gr\u00f6\u00dfe"]})",
         [](Encoder& e) {
             // The literal is split before the last "e" because a hex escape takes every hex digit
             // that follows, so \x9f would otherwise swallow it.
             avro::encode(e, std::vector<std::string>{"", "a",
                                                      "gr\xc3\xb6\xc3\x9f"
                                                      "e"});
         }},
        {"long string", R"({"schema": "string", "datum": ")" + std::string(300, 'z') + R"("})",
         [](Encoder& e) { e.encodeString(std::string(300, 'z')); }},
        {"bytes and fixed",
         R"({"schema": {"type": "record", "name": "R", "fields": [{"name": "b", "type": "bytes"},)"
         R"( {"name": "f", "type": {"type": "fixed", "name": "F", "size": 3}}]}, "datum": {"b": "00ff10", "f": "010203"}})",
         [](Encoder& e) {
             // The datum gives both fields as hex text. Only bytes carries a length, so the record
             // becomes 06 00 ff 10 01 02 03.
             e.encodeBytes(std::vector<uint8_t>{0x00, 0xff, 0x10});
             e.encodeFixed(std::array<uint8_t, 3>{1, 2, 3});
         }},
        {"map", R"({"schema": {"type": "map", "values": "long"}, "datum": {"k": 5}})",
         [](Encoder& e) {
             // A single key leaves no entry order on which the two encoders could differ.
             avro::encode(e, std::map<std::string, int64_t>{{"k", 5}});
         }},
        {"empty map", R"({"schema": {"type": "map", "values": "string"}, "datum": {}})",
         [](Encoder& e) { avro::encode(e, std::map<std::string, std::string>{}); }},
        {"union branches",
         R"({"schema": {"type": "array", "items": ["null", "string", "boolean"]}, "datum": [[0, null], [1, "x"], [2, true]]})",
         [](Encoder& e) {
             // Written call by call because each item picks its own branch: the count comes before
             // the items, and each index before its value. The result is 06, 00, 02 02 78, 04 01,
             // then 00 to end the array; null adds no bytes.
             e.arrayStart();
             e.setItemCount(3);
             e.startItem();
             e.encodeUnionIndex(0);
             e.encodeNull();
             e.startItem();
             e.encodeUnionIndex(1);
             e.encodeString("x");
             e.startItem();
             e.encodeUnionIndex(2);
             e.encodeBool(true);
             e.arrayEnd();
         }},
        {"enum", R"({"schema": {"type": "enum", "name": "E", "symbols": ["A", "B", "C"]}, "datum": "C"})",
         [](Encoder& e) { e.encodeEnum(2); }},
        {"float and double",
         R"({"schema": {"type": "record", "name": "D", "fields": [{"name": "f", "type": "float"},)"
         R"( {"name": "d", "type": "double"}]}, "datum": {"f": 1.5, "d": -0.1}})",
         [](Encoder& e) {
             // 1.5 is exact in binary but -0.1 is not, so the double also compares a rounded bit
             // pattern.
             e.encodeFloat(1.5f);
             e.encodeDouble(-0.1);
         }},
        {"nested arrays",
         R"({"schema": {"type": "array", "items": {"type": "array", "items": "int"}}, "datum": [[1, 2], []]})",
         [](Encoder& e) {
             // The empty inner array is just its 00 end marker: 04 04 02 04 00 00 00 in all.
             avro::encode(e, std::vector<std::vector<int32_t>>{{1, 2}, {}});
         }},
    };
}

TEST(AvroOracle, EncodingsMatchAnIndependentImplementationByteForByte) {
    const char* oracle = std::getenv("VY_AVRO_ORACLE");
    ASSERT_NE(oracle, nullptr) << "VY_AVRO_ORACLE is not set";
    auto all = cases();
    std::string input;
    for (const auto& c : all) input += c.schemaAndDatum + "\n";
    vy::testing::ProcessOptions options;
    options.input = input;
    auto result = vy::testing::runProcess({"/usr/bin/python3", oracle}, options);
    // Checked before the output is read, so a failed oracle shows its own error text instead of a
    // missing line.
    ASSERT_TRUE(result.exited && result.exitCode == 0) << "oracle failed: " << result.err;
    std::istringstream lines(result.out);
    for (const auto& c : all) {
        SCOPED_TRACE(c.name);
        std::string expected;
        // A missing line ends the test, whereas a mismatch below is only recorded and the
        // remaining cases still run.
        ASSERT_TRUE(std::getline(lines, expected)) << "oracle gave no line";
        EXPECT_EQ(encodeHex(c.write), expected);
    }
}

}  // namespace
}  // namespace avro::test
