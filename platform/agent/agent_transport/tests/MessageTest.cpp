/*
 * Exercises the agent transport's byte containers and wire types through their public interface.
 * The Message cases build a small buffer, take views or sharing messages from it, change or
 * destroy one holder and compare what the others still see. Cases that watch a taken-over buffer
 * reset the shared counter releases before building it, because countedFree adds to it at every
 * release. The device cases run bytes through Boost.Iostreams and Avro streams over a Message and
 * compare the result with the direct contents. The rest cover waits on an answered ReplyFuture and
 * the 40-byte form of Address.
 */
#include <gtest/gtest.h>

#include <boost/iostreams/stream.hpp>
#include <boost/uuid/string_generator.hpp>
#include <cstdlib>
#include <functional>
#include <string>

#include <avro/Specific.h>

#include "agent/core/message/Devices.h"
#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"
#include "agent/core/transport/ReplyFuture.h"

namespace agent::core::transport::test {
namespace {

Message bytes(std::initializer_list<uint8_t> b) { return Message(std::vector<uint8_t>(b)); }

TEST(Message, ViewsKeepTheBytesTheySawWhileTheMessageChangesOrGoes) {
    Message m = bytes({1, 2, 3, 4});
    MessageView all = m.makeView();
    // The arguments are offset and length, so (2, 2) over 1, 2, 3, 4 covers 3, 4.
    MessageView tail = m.makeView(2, 2);
    // Both views are still alive here, so neither the write nor the growth may reach the bytes
    // they show.
    m.front() = 9;
    m.push_back(5);
    EXPECT_EQ(all.toVector(), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(m.toVector(), (std::vector<uint8_t>{9, 2, 3, 4, 5}));
    { Message gone = std::move(m); }
    // The message was moved away and its new owner destroyed, so the views alone must keep these
    // bytes alive.
    EXPECT_EQ(tail.toVector(), (std::vector<uint8_t>{3, 4}));
    // An offset into a view counts from the view's own start: 1 within 3, 4 is the byte 4.
    EXPECT_EQ(tail.makeView(1, 1).at(0), 4);
}

TEST(Message, ViewsBeyondTheEndAreRefused) {
    Message m = bytes({1, 2, 3});
    // An offset equal to the size is still valid when the length is zero; one further is refused.
    EXPECT_NO_THROW(m.makeView(3, 0));
    EXPECT_THROW(m.makeView(4, 0), std::out_of_range);
    EXPECT_THROW(m.makeView(1, 3), std::out_of_range);
    // 1 + SIZE_MAX wraps to 0, so a check that adds offset and length would let this pass; the
    // length has to be compared with what remains after the offset.
    EXPECT_THROW(m.makeView(1, SIZE_MAX), std::out_of_range);
    // The limit is the size of the view being cut, here three bytes, and 2 + 2 goes past it.
    EXPECT_THROW(m.makeView().makeView(2, 2), std::out_of_range);
    EXPECT_THROW(m.makeView().at(3), std::out_of_range);
    Message empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.makeView().empty());
}

TEST(Message, CloneIsIndependent) {
    Message a = bytes({1});
    Message b = a.clone();
    b.push_back(2);
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
}

// A buffer from malloc handed over like a received datagram; the sanitizer
// build reports a second free or a lost one.
int releases = 0;
void countedFree(void* p) {
    ++releases;
    std::free(p);
}
// The buffer must come from malloc because countedFree hands it to std::free. The Message receives
// the release function along with the pointer and from then on owns the buffer.
Message takenOver(std::initializer_list<uint8_t> b) {
    auto* p = static_cast<uint8_t*>(std::malloc(b.size()));
    std::copy(b.begin(), b.end(), p);
    return Message(p, b.size(), countedFree);
}

TEST(Message, ATakenOverBufferIsReleasedOnceWhenItsLastHolderGoes) {
    struct Case {
        const char* name;
        std::function<void(Message&)> use;  // leaves the message holding 1, 2, 3, ...
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases{
        {"untouched", [](Message&) {}, {1, 2, 3}},
        {"moved twice",
         [](Message& m) {
             Message a = std::move(m);
             // Starting empty and being assigned afterwards makes this step use move assignment,
             // where the line for a uses move construction. Ownership must travel m, a, b, m
             // without a release on the way.
             Message b;
             b = std::move(a);
             EXPECT_TRUE(a.empty());
             m = std::move(b);
         },
         {1, 2, 3}},
        {"grown", [](Message& m) { m.push_back(4); }, {1, 2, 3, 4}},
        {"reserved then appended",
         [](Message& m) {
             // Five leaves room for the three bytes held and the two appended next.
             m.reserve(5);
             const uint8_t more[] = {4, 5};
             m.append(more, 2);
         },
         {1, 2, 3, 4, 5}},
        {"changed in place", [](Message& m) { m.front() = 9; }, {9, 2, 3}},
        {"replaced", [](Message& m) { m = bytes({7}); }, {7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is global, so without this reset the second case would already see the first
        // one's release.
        releases = 0;
        {
            Message m = takenOver({1, 2, 3});
            c.use(m);
            EXPECT_EQ(m.toVector(), c.bytes);
        }
        // Checked after the block, when the message is gone. The count must be one whether the
        // buffer went early, through growth or replacement, or together with the message.
        EXPECT_EQ(releases, 1);
    }
}

TEST(Message, ViewsAndSharingMessagesKeepATakenOverBufferUntilTheLastGoes) {
    releases = 0;
    // Declared outside the block so that it outlives the message, the other view and the sharing
    // message.
    MessageView tail;
    {
        Message m = takenOver({1, 2, 3, 4});
        MessageView all = m.makeView();
        tail = m.makeView(2, 2);
        Message shared(all.makeView(1, 3));
        { Message gone = std::move(m); }
        EXPECT_EQ(releases, 0);
        EXPECT_EQ(shared.toVector(), (std::vector<uint8_t>{2, 3, 4}));
        EXPECT_EQ(shared.data(), all.data() + 1);  // shared, not copied
    }
    EXPECT_EQ(releases, 0);
    EXPECT_EQ(tail.toVector(), (std::vector<uint8_t>{3, 4}));
    // Assigning an empty view drops the last holder, and only then may the buffer be released.
    tail = MessageView();
    EXPECT_EQ(releases, 1);
}

TEST(Message, AMessageSharingAViewCopiesBeforeItChangesAndLeavesTheOthersAlone) {
    struct Case {
        const char* name;
        std::function<void(Message&)> change;
        std::vector<uint8_t> after;
    };
    std::vector<Case> cases{
        {"front", [](Message& m) { m.front() = 9; }, {9, 3}},
        {"begin", [](Message& m) { *(m.begin() + 1) = 9; }, {2, 9}},
        {"push_back", [](Message& m) { m.push_back(9); }, {2, 3, 9}},
        {"append",
         [](Message& m) {
             m.append(bytes({9, 8}).makeView());
         },
         {2, 3, 9, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message original = bytes({1, 2, 3, 4});
        // Covers 2, 3. The sharing message starts from those two bytes, which is why the expected
        // results begin there and not at 1.
        MessageView view = original.makeView(1, 2);
        Message shared(view);
        c.change(shared);
        EXPECT_EQ(shared.toVector(), c.after);
        EXPECT_EQ(view.toVector(), (std::vector<uint8_t>{2, 3}));
        EXPECT_EQ(original.toVector(), (std::vector<uint8_t>{1, 2, 3, 4}));
        // and the original, which changes in place no more while shared
        original.front() = 7;
        original.push_back(5);
        EXPECT_EQ(view.toVector(), (std::vector<uint8_t>{2, 3}));
        EXPECT_EQ(original.toVector(), (std::vector<uint8_t>{7, 2, 3, 4, 5}));
    }
}

TEST(MessageDevices, StreamsReadARangeInSmallReadsAndAppendToAMessage) {
    Message source;
    // The cast keeps the low eight bits, so the values run 0 to 255 and repeat.
    for (int i = 0; i < 10000; ++i) source.push_back(static_cast<uint8_t>(i));
    // Leaves out the first and the last byte, so a device that ignored the range it was given
    // would show up in the comparison.
    auto view = source.makeView(1, 9998);
    boost::iostreams::stream<message::uint8_t_iterator_source> in(view.begin(), view.end());
    Message target;
    {
        // The block destroys the stream before target is compared, which pushes out bytes still
        // held in its buffer.
        boost::iostreams::stream<message::uint8_t_sink> out(target);
        // Seven does not divide 9998: 1428 full reads take 9996 bytes and the next gets 2 and
        // fails. The gcount test in the loop still writes those two, and the following read gets
        // nothing and ends it.
        char buf[7];
        while (in.read(buf, sizeof buf) || in.gcount() > 0) out.write(buf, in.gcount());
    }
    EXPECT_EQ(target.toVector(), view.toVector());
}

// The way agent services carry Avro records: a Boost.Iostreams stream over
// the message devices, an Avro stream of 8192 bytes over that.
TEST(MessageDevices, AvroThroughBothStreamBuffersMatchesOneContiguousEncoding) {
    std::vector<std::string> items;
    // Strings of 6 to 9 characters, each with a length byte, come to well over 40000 bytes, so the
    // encoding crosses the 8192-byte buffer several times.
    for (int i = 0; i < 5000; ++i) items.push_back("item " + std::to_string(i));
    Message message;
    {
        boost::iostreams::stream<message::uint8_t_sink> out(message);
        auto avroOut = avro::ostreamOutputStream(out, 8192);
        auto e = avro::binaryEncoder();
        e->init(*avroOut);
        avro::encode(*e, items);
        // The order matters: the encoder first hands its bytes to the Boost stream, and only then
        // can flushing that stream move them into the message.
        e->flush();
        out.flush();
    }
    auto contiguous = avro::memoryOutputStream();
    auto e = avro::binaryEncoder();
    e->init(*contiguous);
    avro::encode(*e, items);
    e->flush();
    EXPECT_EQ(message.toVector(), avro::snapshot(*contiguous));

    boost::iostreams::stream<message::uint8_t_iterator_source> in(message.begin(), message.end());
    auto avroIn = avro::istreamInputStream(in, 8192);
    auto d = avro::binaryDecoder();
    d->init(*avroIn);
    std::vector<std::string> back;
    avro::decode(*d, back);
    EXPECT_EQ(back, items);
}

TEST(ReplyFuture, AWaitWithoutEndOnAnAnsweredReplyReportsItReady) {
    struct Case {
        const char* name;
        std::function<ReplyFuture()> make;
    };
    auto answered = [] {
        // The promise dies when the lambda returns, but the shared state with the value already
        // set lives on in the future.
        std::promise<ReplyOutcome> p;
        p.set_value(ReplyOutcome{bytes({1}), std::nullopt});
        return p.get_future();
    };
    int reads = 0;
    std::vector<Case> cases{
        {"outcome", [&] { return ReplyFuture(answered(), std::chrono::seconds(1)); }},
        {"message",
         [] {
             std::promise<Message> p;
             p.set_value(bytes({1}));
             return ReplyFuture(p.get_future(), std::chrono::seconds(1));
         }},
        {"outcome with a reader",
         [&] {
             return ReplyFuture(
                 answered(), std::chrono::seconds(1),
                 [&](const std::future<ReplyOutcome>&, std::chrono::steady_clock::time_point) { ++reads; });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyFuture reply = c.make();
        // Turning hours::max() into nanoseconds, or adding nanoseconds::max() to the current time,
        // overflows a 64-bit count, so these waits fail if the deadline is computed without a
        // limit.
        EXPECT_EQ(reply.wait_for(std::chrono::hours::max()), std::future_status::ready);
        EXPECT_EQ(reply.wait_for(std::chrono::nanoseconds::max()), std::future_status::ready);
        EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(-5)), std::future_status::ready);
        EXPECT_EQ(reply.get().size(), 1u);
    }
    EXPECT_EQ(reads, 4);  // three waits and the get, each read before it looked
}

TEST(Address, WireBytesTextAndWellKnownAddresses) {
    Address none;
    EXPECT_EQ(none.serialise(), (std::array<uint8_t, 40>{}));
    EXPECT_EQ(none.toString(), "00000000-0000-0000-0000-000000000000:0:00000000-0000-0000-0000-000000000000:0");

    auto node = boost::uuids::string_generator()("01020304-0506-0708-090a-0b0c0d0e0f10");
    auto instance = boost::uuids::string_generator()("a1a2a3a4-a5a6-a7a8-a9aa-abacadaeafb0");
    Address a(node, 0x101, instance, 7);
    auto wire = a.serialise();
    EXPECT_EQ(wire[0], 0x01);
    // Bytes 16 to 19 hold the endpoint with the highest byte first: 0x101 becomes 0, 0, 1, 1. The
    // second UUID follows at 20 and the last number at 36.
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 16, wire.begin() + 20), (std::vector<uint8_t>{0, 0, 1, 1}));
    EXPECT_EQ(wire[20], 0xa1);
    EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 36, wire.end()), (std::vector<uint8_t>{0, 0, 0, 7}));
    EXPECT_EQ(Address(wire.data(), wire.data() + wire.size()), a);
    // One byte short of the 40 an address takes.
    EXPECT_THROW(Address(wire.data(), wire.data() + 39), std::invalid_argument);
    // Compares the value as it lies in memory, so the expectation holds on little-endian and
    // big-endian hosts alike.
    EXPECT_EQ(Address::toNetworkByteOrder(0x01020304u), *reinterpret_cast<const uint32_t*>("\x01\x02\x03\x04"));

    Address broadcast = getWellKnowAddressFor(WellKnownName::Broadcast);
    Address directory = getWellKnowAddressFor(WellKnownName::Directory);
    EXPECT_TRUE(broadcast.getNodeID().is_nil());
    EXPECT_LT(broadcast.getEndpointID(), 256u);
    EXPECT_LT(directory.getEndpointID(), 256u);
    EXPECT_NE(broadcast.getEndpointID(), directory.getEndpointID());
    EXPECT_EQ(directory.getServiceInstance(), wellKnownDirectoryUUID());
    EXPECT_THROW(getWellKnowAddressFor(static_cast<WellKnownName>(9)), std::invalid_argument);
}

}  // namespace
}  // namespace agent::core::transport::test
