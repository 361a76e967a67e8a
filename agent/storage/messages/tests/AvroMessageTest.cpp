// The adapters between the message set and agent transport messages.
#include <gtest/gtest.h>

#include "MessageTestSupport.h"
#include "agent/persistentstorage/messages/AvroMessage.h"

namespace agent::persistentstorage::messages::test {
namespace {

namespace req = persistentstorageinterfaces_persistentstorageservicerequest;
namespace res = persistentstorageinterfaces_persistentstorageserviceresponse;
using core::transport::Message;
using Bytes = std::vector<std::uint8_t>;

// The view is a named local because both iterators come from it and it has to live until decoding
// ends.
std::vector<RequestItem> decodeRequests(const Message& m) {
    std::vector<RequestItem> items;
    auto view = m.makeView();
    decodeAvroMessage(items, view.begin(), view.end());
    return items;
}

// Payload lengths cycle through 0 to 49, so the items differ in size and some are empty. The id
// seed is cut to a byte and repeats after 256 items.
std::vector<RequestItem> manyWrites(int n) {
    std::vector<RequestItem> items(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        items[static_cast<std::size_t>(i)].set_Write({i, sampleId(static_cast<std::uint8_t>(i)), Bytes(i % 50, 0x5a)});
    return items;
}

TEST(AvroMessage, EmptyVectorIsOneByteAndDecodesBack) {
    Message m;
    encodeAvroMessage(std::vector<RequestItem>{}, m);
    EXPECT_EQ(m.toVector(), Bytes{0x00});
    EXPECT_TRUE(decodeRequests(m).empty());
}

// The byte 0xee stands for content already present; encoding must add behind it and leave it
// unchanged.
TEST(AvroMessage, AppendsToWhatTheMessageHolds) {
    Message m(Bytes{0xee});
    encodeAvroMessage(std::vector<ResponseItem>{}, m);
    EXPECT_EQ(m.toVector(), (Bytes{0xee, 0x00}));
}

// Starts with three items, so an empty batch must clear the vector rather than leave it as it was.
TEST(AvroMessage, DecodingReplacesTheTarget) {
    Message m(Bytes{0x00});
    std::vector<RequestItem> items(3);
    auto view = m.makeView();
    decodeAvroMessage(items, view.begin(), view.end());
    EXPECT_TRUE(items.empty());
}

// The 5000 writes take over 222000 bytes, so the encoding crosses the 8192-byte stream buffer many
// times. Item 4999 carries 4999 % 50 = 49 payload bytes, so the last comparison is not between
// empty vectors.
TEST(AvroMessage, ThousandsOfItemsEqualOneContiguousEncoding) {
    const auto items = manyWrites(5000);
    Message m;
    encodeAvroMessage(items, m);
    EXPECT_GT(m.size(), 8192u * 4);
    EXPECT_EQ(m.toVector(), encodeToBytes(items));
    const auto back = decodeRequests(m);
    ASSERT_EQ(back.size(), items.size());
    EXPECT_EQ(back[4999].get_Write().requestId, 4999);
    EXPECT_EQ(back[4999].get_Write().bytesToWrite, items[4999].get_Write().bytesToWrite);
}

TEST(AvroMessage, MessageCutInsideAnItemRaisesEndOfDataAndKeepsEarlierItems) {
    Message whole;
    encodeAvroMessage(manyWrites(3), whole);
    const Bytes bytes = whole.toVector();
    // The whole message is 62 bytes. Cutting two drops the closing zero and the last payload byte
    // of the third item, a cut at 5 ends inside the first item's stream id, and a cut at 1 leaves
    // only the count.
    for (std::size_t cut : {bytes.size() - 2, std::size_t(5), std::size_t(1)}) {
        SCOPED_TRACE(cut);
        Message m(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(cut)));
        std::vector<RequestItem> items;
        auto view = m.makeView();
        EXPECT_EQ(avroError([&] { decodeAvroMessage(items, view.begin(), view.end()); }), "EOF reached");
        EXPECT_LT(items.size(), 3u);
    }
}

// Decoding ends at the zero count that closes the array, so the junk behind it is never taken for
// another item.
TEST(AvroMessage, TrailingBytesAreIgnored) {
    Message m;
    std::vector<ResponseItem> items(1);
    items[0].set_SeekResponse({4, 1234});
    encodeAvroMessage(items, m);
    const Bytes junk{0xff, 0xff, 0x01, 0x22};
    m.append(junk.data(), junk.size());
    std::vector<ResponseItem> back;
    auto view = m.makeView();
    decodeAvroMessage(back, view.begin(), view.end());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].get_SeekResponse().position, 1234);
}

TEST(AvroMessage, HugeCountsAndLengthsFailWithoutAllocatingThem) {
    // A count of 2^40 items, then a Write whose bytes claim 2^40 bytes.
    const std::vector<Bytes> inputs = {
        {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x04},
        {0x02, 0x06, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40}};
    // In the second input 0x02 is one item, 0x06 is branch 3 (Write), and request id 0 and 16 id
    // bytes follow. The final length group 0x40 sits at bit 35, giving 2^41, which zig-zag
    // decoding halves to 2^40. An allocation error would not be an avro::Exception and would fail
    // the test.
    for (const auto& input : inputs) {
        Message m(input);
        std::vector<RequestItem> items;
        auto view = m.makeView();
        EXPECT_THROW(decodeAvroMessage(items, view.begin(), view.end()), avro::Exception);
    }
}

}  // namespace
}  // namespace agent::persistentstorage::messages::test
