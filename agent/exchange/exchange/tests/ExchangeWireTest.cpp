/*
 * Pins down the byte layout of the exchange's messages from both sides. Builders are compared with
 * byte strings put together independently by the small helpers here, and readers are run on a
 * message cut to every length from zero to full. The header they share is a four-byte kind, a
 * destination address, a source address and an eight-byte message id, 92 bytes in all. Control
 * messages have their eight-byte value right after the kind.
 */
#include "ExchangeWire.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace agent::nanomsgexchange::test {
namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the most significant byte first whatever the host's byte order, so 0x10000002 becomes 10 00
// 00 02.
Bytes word(std::uint32_t w) {
    return {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)};
}

Bytes uuidBytes(std::uint8_t first) {
    auto u = uuidOf(first);
    return Bytes(u.begin(), u.end());
}

// An address takes 40 bytes: a 16-byte uuid, the endpoint, a second uuid and the method.
// Offsetting the second seed by 0x40 keeps the two uuids apart, so swapped fields would show.
Bytes addressBytes(std::uint8_t seed, std::uint32_t endpoint, std::uint32_t method = 7) {
    return cat({uuidBytes(seed), word(endpoint), uuidBytes(seed + 0x40), word(method)});
}

const wire::Bytes8 msgid{1, 2, 3, 4, 5, 6, 7, 8};
const Bytes msgidBytes{1, 2, 3, 4, 5, 6, 7, 8};

TEST(ExchangeWire, BuildersWriteTheLayoutByteForByte) {
    // The kind is at byte 0, the destination at 4, the source at 44 and the message id at 84.
    const Bytes header = cat({word(0x10000002), addressBytes(0x10, 256), addressBytes(0x20, 257), msgidBytes});
    const Bytes request = cat({header, {0xaa, 0xbb}});
    const Message requestMessage = messageOf(request);
    struct Case {
        const char* name;
        Message built;
        Bytes expected;
    };
    // Three rows are easy to misread. The time of 2500 ms in the registration details comes out as
    // 0x0bb8, which is 3000. A cancelled request is answered to its source with 40 zero bytes as
    // the sender, while the other two exceptions swap the request's addresses.
    Case cases[] = {
        {"address",
         [] {
             Message m;
             wire::appendAddress(m, addressOf(0x10, 256));
             return m;
         }(),
         addressBytes(0x10, 256)},
        {"header", headerMessage(ExchangeMessageKind::CLIENT_REQUEST, 256, 257, msgid), header},
        {"client request ack", wire::makeAck(ExchangeMessageKind::CLIENT_REQUEST_ACK, msgid),
         cat({word(0x10000003), msgidBytes})},
        {"get sync ack", wire::makeAck(ExchangeMessageKind::GET_SYNC_ACK, msgid), cat({word(0x10000006), msgidBytes})},
        {"result ack", wire::makeAck(ExchangeMessageKind::RESULT_ACK, {}), cat({word(0x1000000c), Bytes(8, 0)})},
        {"deregistration ack", wire::makeAck(ExchangeMessageKind::DEREGISTRATION_ACK, {}),
         cat({word(0x1000000e), Bytes(8, 0)})},
        {"alias ack", wire::makeAck(ExchangeMessageKind::ALIAS_REGISTRATION_ACK, msgid),
         cat({word(0x10000010), msgidBytes})},
        {"challenge", wire::makeChallenge(msgid), cat({word(0x10000008), msgidBytes})},
        {"registration details",
         wire::makeRegistrationDetails(msgid, uuidOf(0x30), 256, std::chrono::milliseconds(2500)),
         cat({word(0x1000000a), msgidBytes, uuidBytes(0x30), {0, 0, 1, 0}, {0, 0, 0x0b, 0xb8}})},
        {"relayed request", wire::relayAsAsyncMessage(requestMessage),
         cat({word(0x10000004), Bytes(request.begin() + 4, request.end())})},
        {"async time-out", wire::makeAsyncTimeout(), word(0x10000004)},
        {"forced deregistration", wire::makeForcedDeregistration(), cat({word(0x1000000d), Bytes(8, 0)})},
        {"empty reply", wire::makeEmpty(), {}},
        {"cancelled", wire::makeCancelledException(requestMessage),
         cat({word(0x10000011), addressBytes(0x20, 257), Bytes(40, 0), msgidBytes,
              Bytes{'M', 'e', 's', 's', 'a', 'g', 'e', ' ', 'c', 'a', 'n', 'c', 'e', 'l', 'l', 'e', 'd'}})},
        {"alias failed",
         wire::makeAliasFailedException(headerMessage(ExchangeMessageKind::ALIAS_REGISTRATION, 300, 256, msgid)),
         [] {
             const std::string text = "Failed to set transport alias";
             // The request went from 256 to 300, so the exception goes to 256 and names 300 as its
             // source.
             return cat({word(0x10000011), addressBytes(0x20, 256), addressBytes(0x10, 300), msgidBytes,
                         Bytes(text.begin(), text.end())});
         }()},
        {"unknown service", wire::makeUnknownServiceException(requestMessage),
         [] {
             // The text ends with the destination the request asked for, here endpoint 256, in the
             // form toString gives it.
             const std::string text = "Unknown service. Address: " + addressOf(0x10, 256).toString();
             return cat({word(0x10000011), addressBytes(0x20, 257), addressBytes(0x10, 256), msgidBytes,
                         Bytes(text.begin(), text.end())});
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(c.built), c.expected);
    }
    // 4 bytes of kind, 8 of message id, 16 of uuid, 4 of endpoint and 4 of time.
    EXPECT_EQ(wire::makeRegistrationDetails(msgid, uuidOf(0), 1, std::chrono::milliseconds(2500)).size(), 36u);
    EXPECT_EQ(bytesOf(requestMessage), request) << "relaying leaves the original alone";
}

TEST(ExchangeWire, ReadersOfEveryLengthStayInsideTheMessage) {
    // 97 bytes: the 92 of the header, a payload word and one byte more. The message id starts with
    // 0x81 so that its top bit is set and suppression can be tested too.
    const Bytes full = cat({word(0x10000001),
                            addressBytes(0x10, 0x01020304),
                            addressBytes(0x20, 0x05060708),
                            {0x81, 2, 3, 4, 5, 6, 7, 8},
                            word(0x0a0b0c0d),
                            {0xee}});
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so a read past the end shows under the sanitizers.
        const Message m = messageOf(Bytes(full.begin(), full.begin() + n));
        auto kind = wire::kindOf(m);
        EXPECT_EQ(kind.has_value(), n >= 4);
        if (kind) {
            EXPECT_EQ(*kind, 0x10000001u);
        }
        // The id counts only when the whole header is there; anything shorter reads as 0, and
        // therefore as not suppressed in the next check.
        EXPECT_EQ(wire::msgidValue(wire::msgidOf(m)), n >= 92 ? 0x8102030405060708ull : 0u);
        EXPECT_EQ(wire::suppressesException(wire::msgidOf(m)), n >= 92);
        // An endpoint can be read as soon as its own four bytes are present: the destination's end
        // at 4 + 16 + 4 = 24, the source's 40 later at 64.
        EXPECT_EQ(wire::destinationEndpointOf(m), n >= 24 ? 0x01020304u : 0u);
        EXPECT_EQ(wire::sourceEndpointOf(m), n >= 64 ? 0x05060708u : 0u);
        // Unlike the bare endpoint, the full address needs the complete header. From 44 to 91
        // bytes its own bytes are all there, yet the result is still a default address.
        EXPECT_EQ(wire::destinationOf(m) == Address(), n < 92);
        EXPECT_EQ(wire::payloadWordOf(m), n >= 96 ? 0x0a0b0c0du : 0u);
        const wire::Bytes8 value = wire::controlValueOf(m);
        // The control value is bytes 4 to 11, so it appears at length 12 whatever the kind.
        EXPECT_EQ(wire::msgidValue(value),
                  n >= 12 ? wire::msgidValue({full[4], full[5], full[6], full[7], full[8], full[9], full[10], full[11]})
                          : 0u);
    }
}

TEST(ExchangeWire, MsgidTopBitDecidesWhetherFailuresMakeExceptions) {
    struct Case {
        std::uint8_t first;
        bool suppressed;
    };
    // 0x7f and 0x80 lie on either side of the top bit, and the two outer values show that the
    // lower bits play no part.
    for (auto c : {Case{0x00, false}, Case{0x7f, false}, Case{0x80, true}, Case{0xff, true}}) {
        SCOPED_TRACE(int(c.first));
        EXPECT_EQ(wire::suppressesException({c.first, 0, 0, 0, 0, 0, 0, 0}), c.suppressed);
    }
}

TEST(ExchangeWire, ShortRegistrationCountsAsValueZero) {
    // Four bytes of kind and seven of value, one too few. The value reads as all zeros and not as
    // the seven bytes present; the eighth byte completes it.
    Bytes eleven = cat({word(0x10000007), {1, 2, 3, 4, 5, 6, 7}});
    EXPECT_EQ(wire::controlValueOf(messageOf(eleven)), wire::Bytes8{});
    eleven.push_back(8);
    EXPECT_EQ(wire::controlValueOf(messageOf(eleven)), msgid);
}

// Under four bytes there is no kind word to replace, so the body goes out as it came.
TEST(ExchangeWire, RelayingAShortBodyCopiesIt) {
    EXPECT_EQ(bytesOf(wire::relayAsAsyncMessage(messageOf({1, 2, 3}))), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
