/*
 * Checks the codec against exact byte sequences and exact error texts. encodeWith() collects the
 * output of a write callback, while decodeAs() and decodeFromIstream() read the same kind of bytes
 * with and without a known size, which exercises both ways of limiting lengths and counts. Small
 * chunks and buffers force values across chunk boundaries. Since errors are compared by text,
 * rewording an exception message in the codec breaks these tests.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "avro/Exception.h"
#include "avro/Specific.h"

namespace avro::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encodeWith(const std::function<void(Encoder&)>& write) {
    auto out = memoryOutputStream(7);  // a small chunk makes values cross chunk boundaries
    auto e = binaryEncoder();
    e->init(*out);
    write(*e);
    // Needed before the snapshot, which would otherwise include the unused part of the last chunk.
    e->flush();
    return snapshot(*out);
}

// Decodes one value from memory. Bytes left after it are not reported, so a test about trailing
// data has to look at the stream itself.
template <typename T>
T decodeAs(const Bytes& bytes, const DecoderLimits& limits = {}) {
    auto in = memoryInputStream(bytes.data(), bytes.size());
    auto d = binaryDecoder(limits);
    d->init(*in);
    T value{};
    avro::decode(*d, value);
    return value;
}

// The same bytes through a std::istream, whose size the decoder does not know.
template <typename T>
T decodeFromIstream(const Bytes& bytes, const DecoderLimits& limits = {}) {
    std::istringstream s(std::string(bytes.begin(), bytes.end()));
    // Five-byte chunks split a ten-byte varint, so the decoder has to refill in the middle of a
    // value.
    auto in = istreamInputStream(s, 5);
    auto d = binaryDecoder(limits);
    d->init(*in);
    T value{};
    avro::decode(*d, value);
    return value;
}

// Returns the message of an avro::Exception. The marker text for no error makes a missing throw
// show up as a plain string mismatch; exceptions of other types pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(AvroVarint, ZigZagLongsHaveTheStandardBytes) {
    struct Case {
        int64_t value;
        Bytes bytes;
    };
    // 64 is the first positive value that needs two bytes: zig-zag makes it 128, one more than
    // seven bits hold. The two int64 limits fill all ten bytes and differ only in the sign bit of
    // the first.
    const std::vector<Case> cases = {
        {0, {0x00}},
        {-1, {0x01}},
        {1, {0x02}},
        {-64, {0x7f}},
        {64, {0x80, 0x01}},
        {19, {0x26}},
        {std::numeric_limits<int64_t>::max(), {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {std::numeric_limits<int64_t>::min(), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(encodeWith([&](Encoder& e) { e.encodeLong(c.value); }), c.bytes);
        EXPECT_EQ(decodeAs<int64_t>(c.bytes), c.value);
        EXPECT_EQ(decodeFromIstream<int64_t>(c.bytes), c.value);
    }
}

TEST(AvroVarint, OpenModeInAndOutTravelsAsFourBytes) {
    // 50331648 is 0x03000000 and doubles to 0x06000000 under zig-zag. Its lower 21 bits are zero,
    // giving three 80 bytes, and the remaining bits give 30.
    EXPECT_EQ(encodeWith([](Encoder& e) { e.encodeInt(50331648); }), (Bytes{0x80, 0x80, 0x80, 0x30}));
}

TEST(AvroVarint, MalformedVarintsAndWideIntsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::function<void(Decoder&)> read;
        std::string error;
    };
    auto readLong = [](Decoder& d) { (void)d.decodeLong(); };
    auto readInt = [](Decoder& d) { (void)d.decodeInt(); };
    // The first two cases both fail on the tenth byte, which may only be 0 or 1. The two int cases
    // are valid longs just outside the range, 2^31 and -2^31 - 1, so they fail in the narrowing
    // and not in the varint.
    const std::vector<Case> cases = {
        {"eleven bytes", Bytes(10, 0x80), readLong, "Invalid Avro varint"},
        {"tenth byte past 64 bits",
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02},
         readLong,
         "Invalid Avro varint"},
        {"cut inside", {0x80, 0x80}, readLong, "EOF reached"},
        {"empty", {}, readLong, "EOF reached"},
        {"int above 32 bits", {0x80, 0x80, 0x80, 0x80, 0x10}, readInt, "Value out of range for Avro int"},
        {"int below 32 bits", {0x81, 0x80, 0x80, 0x80, 0x10}, readInt, "Value out of range for Avro int"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = memoryInputStream(c.bytes.data(), c.bytes.size());
        auto d = binaryDecoder();
        d->init(*in);
        // Only the read is wrapped, so an exception during setup would not pass for the expected
        // one.
        EXPECT_EQ(errorOf([&] { c.read(*d); }), c.error);
    }
    // The extreme ints must still be accepted, which pins the range check from the inside.
    EXPECT_EQ(decodeAs<int32_t>({0xfe, 0xff, 0xff, 0xff, 0x0f}), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(decodeAs<int32_t>({0xff, 0xff, 0xff, 0xff, 0x0f}), std::numeric_limits<int32_t>::min());
}

TEST(AvroLengths, LengthsBeyondTheBytesLeftAreRefusedBeforeAllocating) {
    // a string claiming 2^40 bytes followed by three
    Bytes huge = {0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 'a', 'b', 'c'};
    EXPECT_EQ(errorOf([&] { decodeAs<std::string>(huge); }), "Invalid string length");
    EXPECT_EQ(errorOf([&] { decodeAs<Bytes>(huge); }), "Invalid bytes length");
    // without a known size, the stream's limit applies
    EXPECT_EQ(errorOf([&] { decodeFromIstream<std::string>(huge); }), "Invalid string length");
    // within the limit but longer than the data: the end of the data, after reading only what came
    Bytes cut = {0x80, 0x80, 0x08, 'a', 'b', 'c'};  // 65536 bytes claimed
    EXPECT_EQ(errorOf([&] { decodeFromIstream<std::string>(cut); }), "EOF reached");
    // With a known size the same bytes fail on the length itself, since 65536 exceeds the three
    // bytes that follow.
    EXPECT_EQ(errorOf([&] { decodeAs<std::string>(cut); }), "Invalid string length");
    EXPECT_EQ(errorOf([&] { decodeAs<std::string>({0x01}); }), "Invalid string length");  // -1
    DecoderLimits small;
    // The claimed length is 3 and all three bytes are present, so only the limit of 2 can cause
    // the refusal.
    small.maxLength = 2;
    EXPECT_EQ(errorOf([&] { decodeFromIstream<std::string>({0x06, 'a', 'b', 'c'}, small); }), "Invalid string length");
}

TEST(AvroLengths, StringsBytesAndFixedRoundTrip) {
    const std::string text =
        "gr\xc3\xb6\xc3\x9f"
        "e";
    Bytes enc = encodeWith([&](Encoder& e) { e.encodeString(text); });
    // The text takes 7 bytes in UTF-8, so its length is the single byte 14. This shows that the
    // length counts bytes and not characters, and holds only for texts under 64 bytes.
    EXPECT_EQ(enc.front(), 2 * text.size());
    EXPECT_EQ(decodeAs<std::string>(enc), text);
    // Long enough to exceed the decoder's 64 KiB read step and to be assembled from thousands of
    // small chunks.
    std::string big(100000, 'x');
    EXPECT_EQ(decodeFromIstream<std::string>(encodeWith([&](Encoder& e) { e.encodeString(big); })), big);
    EXPECT_EQ(encodeWith([](Encoder& e) { e.encodeString(""); }), Bytes{0x00});
    std::array<uint8_t, 4> fixed{1, 2, 3, 4};
    EXPECT_EQ(encodeWith([&](Encoder& e) { e.encodeFixed(fixed); }), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ((decodeAs<std::array<uint8_t, 4>>({1, 2, 3, 4})), fixed);
    // A fixed value has no length to check, so short input is noticed only when the data runs out.
    EXPECT_EQ(errorOf([&] { decodeAs<std::array<uint8_t, 4>>({1, 2, 3}); }), "EOF reached");
}

TEST(AvroBlocks, ArraysAndMapsAreOneBlockAndAClosingZero) {
    // An empty array has no block at all, just the closing zero.
    EXPECT_EQ(encodeWith([](Encoder& e) { avro::encode(e, std::vector<int32_t>{}); }), Bytes{0x00});
    EXPECT_EQ(encodeWith([](Encoder& e) {
                  // 04 is the count 2, 02 and 01 are the items 1 and -1, and 00 closes the array.
                  avro::encode(e, std::vector<int32_t>{1, -1});
              }),
              (Bytes{0x04, 0x02, 0x01, 0x00}));
    std::map<std::string, std::string> m{{"a", "b"}};
    EXPECT_EQ(encodeWith([&](Encoder& e) { avro::encode(e, m); }), (Bytes{0x02, 0x02, 'a', 0x02, 'b', 0x00}));
    EXPECT_EQ((decodeAs<std::map<std::string, std::string>>({0x02, 0x02, 'a', 0x02, 'b', 0x00})), m);
}

TEST(AvroBlocks, SeveralBlocksAndNegativeCountsWithByteSizeAreRead) {
    // [1] then a block of -2 items with its byte size 2, then [3], end
    Bytes bytes = {0x02, 0x02, 0x03, 0x04, 0x04, 0x06, 0x02, 0x06, 0x00};
    // The decoded items run on across the three blocks; neither the counts nor the byte size
    // appear in the result.
    EXPECT_EQ(decodeAs<std::vector<int32_t>>(bytes), (std::vector<int32_t>{1, 2, 3, 3}));
    EXPECT_EQ(decodeFromIstream<std::vector<int32_t>>(bytes), (std::vector<int32_t>{1, 2, 3, 3}));
}

TEST(AvroBlocks, CountsBeyondTheBytesLeftOrMalformedAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    // A count is compared with the bytes that follow it: 08 claims 4 items with 2 bytes left. In
    // the negative cases 03 is -2, and the size after it is -1 or 32. The last case has a valid
    // count and item, and fails only when the next block count is read.
    const std::vector<Case> cases = {
        {"count of 2^40 items", {0x80, 0x80, 0x80, 0x80, 0x80, 0x40, 0x02}, "Invalid array block count"},
        {"count above the bytes left", {0x08, 0x02, 0x02}, "Invalid array block count"},
        {"negative count with negative size", {0x03, 0x01, 0x02}, "Invalid array block count"},
        {"negative count with size beyond the data", {0x03, 0x40, 0x02}, "Invalid array block count"},
        {"no closing zero", {0x02, 0x02}, "EOF reached"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf([&] { decodeAs<std::vector<int32_t>>(c.bytes); }), c.error);
    }
    DecoderLimits small;
    // All four items are present, but a std::istream gives no size, so the count of 4 is measured
    // against this limit.
    small.maxItems = 3;
    EXPECT_EQ(errorOf([&] {
                  decodeFromIstream<std::vector<int32_t>>({0x08, 2, 2, 2, 2, 0}, small);
              }),
              "Invalid array block count");
    EXPECT_EQ(errorOf([&] { decodeAs<std::map<std::string, int32_t>>({0x08, 0x00}); }), "Invalid map block count");
}

TEST(AvroNesting, DeepNestingIsRefusedAtTheLimit) {
    using Nested = std::vector<std::vector<std::vector<int32_t>>>;
    // Three counts of 1 open the three levels, the fourth 02 is the value 1, and each level ends
    // with its own zero.
    Bytes bytes = {0x02, 0x02, 0x02, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(decodeAs<Nested>(bytes).at(0).at(0).at(0), 1);
    DecoderLimits shallow;
    // The same bytes that decoded above now fail when the innermost array would open a third
    // level.
    shallow.maxDepth = 2;
    EXPECT_EQ(errorOf([&] { decodeAs<Nested>(bytes, shallow); }), "Nesting too deep");
}

TEST(AvroScalars, BooleansFloatsAndIndices) {
    EXPECT_EQ(encodeWith([](Encoder& e) {
                  e.encodeBool(true);
                  e.encodeBool(false);
                  e.encodeUnionIndex(1);
                  e.encodeEnum(2);
                  e.encodeNull();
              }),
              (Bytes{1, 0, 2, 4}));
    // Only 0 and 1 are booleans, so 2 is an error rather than true.
    EXPECT_EQ(errorOf([] { decodeAs<bool>({2}); }), "Invalid Avro boolean");
    EXPECT_EQ(encodeWith([](Encoder& e) { e.encodeFloat(1.0f); }), (Bytes{0x00, 0x00, 0x80, 0x3f}));
    // -2.5 is exact in binary, which allows a comparison without tolerance.
    EXPECT_EQ(decodeAs<double>(encodeWith([](Encoder& e) { e.encodeDouble(-2.5); })), -2.5);
    // The byte 01 decodes to -1, which cannot be an index.
    Bytes negative = {0x01};
    auto in = memoryInputStream(negative.data(), negative.size());
    auto d = binaryDecoder();
    d->init(*in);
    EXPECT_EQ(errorOf([&] { d->decodeUnionIndex(); }), "Invalid union index");
}

TEST(AvroStreams, OstreamAdapterWritesEverythingOnFlushAndLeavesNothingBuffered) {
    std::ostringstream s;
    auto out = ostreamOutputStream(s, 8);
    auto e = binaryEncoder();
    e->init(*out);
    // Each value takes four bytes, so with the two-byte count and the closing zero the output is
    // 20003 bytes, sent through an 8-byte buffer.
    std::vector<int64_t> many(5000, 1234567);
    avro::encode(*e, many);
    e->flush();
    const std::string written = s.str();
    // Equal only if the unused part of the last chunk was given back before the flush; otherwise
    // the size would include padding.
    EXPECT_EQ(written.size(), out->byteCount());
    Bytes viaOstream(written.begin(), written.end());
    // Both adapters must yield the same bytes although their chunk sizes differ.
    EXPECT_EQ(viaOstream, encodeWith([&](Encoder& enc) { avro::encode(enc, many); }));
}

TEST(AvroStreams, DrainGivesUnreadBytesBackAndTrailingBytesStay) {
    Bytes bytes = {0x02, 0x04, 0x06};
    auto in = memoryInputStream(bytes.data(), bytes.size());
    auto d = binaryDecoder();
    d->init(*in);
    EXPECT_EQ(d->decodeInt(), 1);
    // The memory stream handed over all three bytes at once, so before this call it reports none
    // remaining although the decoder has used just one.
    d->drain();
    // One byte used and two returned: a later reader of the stream starts at 04.
    EXPECT_EQ(in->byteCount(), 1u);
    EXPECT_EQ(in->remaining(), 2u);
}

}  // namespace
}  // namespace avro::test
