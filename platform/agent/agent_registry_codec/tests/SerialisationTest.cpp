/*
 * Checks the directory message codec down to single bytes. A table of cases built from one Fixture
 * pairs an encoder with a decoder that compares the result, and the first test runs each case on
 * the whole message, on its shorter prefixes and on a copy with a spare byte. The other tests
 * cover the status carried by responses and hand-written Avro bytes with bad counts, lengths,
 * indices and numbers.
 */
#include <gtest/gtest.h>

#include <avro/Exception.h>
#include <boost/uuid/random_generator.hpp>
#include <functional>

#include "agent/directoryinterfaces/Serialisation.h"

namespace agent::directoryinterfaces::serialisation::test {
namespace {

// The generator is built on the first call and then reused without a lock, so calls must come from
// one thread at a time.
boost::uuids::uuid fresh() {
    static boost::uuids::random_generator g;
    return g();
}

// Members are initialised in declaration order, and reference, address and methods read instance
// or address, so those two must stay above their users.
struct Fixture {
    boost::uuids::uuid instance = fresh();
    // The last number is above the signed 64-bit maximum, so the round trip also shows that a
    // value with its top bit set comes back unchanged.
    ServiceReference reference{"persistentstorage", instance, fresh(), 0x1234567890abcdefull, 0xfedcba0987654321ull};
    Address address{fresh(), 257, instance, 3};
    Methods methods{{"doServiceWorkWrapper", address}, {"other", Address(fresh(), 300, instance, 4)}};
    Metadata metadata{{"spf::servicemajor", "0"}, {"k", ""}};
    OrderedMetadata ordered{{"a", "1"}, {"b", "2"}};
};

// Every request decodes to what was encoded, and each shorter prefix of it
// throws avro::Exception (never crashes, never returns).
struct RoundTrip {
    std::string name;
    std::function<Message()> encode;
    // Returns false when decoding works but the content differs, and lets the decoder's exception
    // through when the bytes are refused; the cut test relies on that difference.
    std::function<bool(const MessageView&)> decodesBack;
};

// The decoders' status argument; they leave it alone.
int& st() {
    // A static gives the lambdas an lvalue to bind to the int& parameter without capturing
    // anything.
    static int status = 0;
    return status;
}

// The lambdas capture by reference and run after this function has returned, so f must outlive the
// returned vector. Passing a temporary Fixture would leave them dangling.
std::vector<RoundTrip> roundTrips(const Fixture& f) {
    return {
        {"registration request",
         [&] { return registration::SerialiseRequest(f.reference, f.methods, f.metadata, APIVersion(0, 1)); },
         [&](const MessageView& v) {
             return registration::DeserialiseRequest(st(), v) ==
                    std::make_tuple(f.reference, f.methods, f.metadata, APIVersion(0, 1));
         }},
        {"registration response", [] { return registration::SerialiseResponse(0, true); },
         [](const MessageView& v) { return registration::DeserialiseResponse(v); }},
        {"deregistration request", [&] { return deregistration::SerialiseRequest(f.instance); },
         [&](const MessageView& v) { return std::get<0>(deregistration::DeserialiseRequest(st(), v)) == f.instance; }},
        {"findinstances request", [] { return findinstances::SerialiseRequest("directory"); },
         [&](const MessageView& v) { return std::get<0>(findinstances::DeserialiseRequest(st(), v)) == "directory"; }},
        {"findinstances response",
         [&] {
             // The second id is drawn here and not kept, so the check below can compare just the
             // count and the first id.
             return findinstances::SerialiseResponse(0, {f.instance, fresh()});
         },
         [&](const MessageView& v) {
             auto r = findinstances::DeserialiseResponse(v);
             // The size is tested first, so r[0] is not read from an empty result.
             return r.size() == 2 && r[0] == f.instance;
         }},
        {"findinstancesmetadata request", [&] { return findinstancesmetadata::SerialiseRequest("x", f.ordered); },
         [&](const MessageView& v) {
             return findinstancesmetadata::DeserialiseRequest(st(), v) == std::make_tuple(std::string("x"), f.ordered);
         }},
        {"updateproperties request", [&] { return updateproperties::SerialiseRequest(f.instance, f.ordered); },
         [&](const MessageView& v) {
             return updateproperties::DeserialiseRequest(st(), v) == std::make_tuple(f.instance, f.ordered);
         }},
        {"removeproperties request",
         [&] {
             return removeproperties::SerialiseRequest(f.instance, {"a", "b"});
         },
         [&](const MessageView& v) {
             return removeproperties::DeserialiseRequest(st(), v) ==
                    std::make_tuple(f.instance, std::vector<std::string>{"a", "b"});
         }},
        {"lookup request", [&] { return lookup::SerialiseRequest(f.instance, APIVersion(1)); },
         [&](const MessageView& v) {
             return lookup::DeserialiseRequest(st(), v) == std::make_tuple(f.instance, APIVersion(1));
         }},
        {"lookup response",
         [&] {
             return lookup::SerialiseResponse(0, ServiceStub(f.reference, APIVersion(1, 2), f.methods, f.metadata));
         },
         [&](const MessageView& v) {
             auto s = lookup::DeserialiseResponse(v);
             // Compares the stub part by part through its getters, so a part added to the stub
             // needs its own comparison here.
             return s.getServiceReference() == f.reference && s.getVersion() == APIVersion(1, 2) &&
                    s.getMethods() == f.methods && s.getMetadata() == f.metadata;
         }},
        {"registerforcallbacks request",
         [&] { return registerforcallbacks::SerialiseRequest(f.address, std::string("x"), f.ordered); },
         [&](const MessageView& v) {
             auto [a, n, m] = registerforcallbacks::DeserialiseRequest(st(), v);
             return a == f.address && n == std::string("x") && m == f.ordered;
         }},
        {"registerforcallbacks request without filters",
         [&] { return registerforcallbacks::SerialiseRequest(f.address, boost::none, boost::none); },
         [&](const MessageView& v) {
             auto [a, n, m] = registerforcallbacks::DeserialiseRequest(st(), v);
             // Filters left out must come back as empty optionals, which is not the same as a
             // present but empty name or map.
             return a == f.address && !n && !m;
         }},
        {"registerforcallbacks response", [&] { return registerforcallbacks::SerialiseResponse(0, f.instance); },
         [&](const MessageView& v) { return registerforcallbacks::DeserialiseResponse(v) == f.instance; }},
        {"deregisterfromcallbacks request", [&] { return deregisterfromcallbacks::SerialiseRequest(f.instance); },
         [&](const MessageView& v) {
             return std::get<0>(deregisterfromcallbacks::DeserialiseRequest(st(), v)) == f.instance;
         }},
        {"retrospective request",
         [&] { return registerforcallbacksretrospective::SerialiseRequest(f.address, true, boost::none, f.ordered); },
         [&](const MessageView& v) {
             auto [a, r, n, m] = registerforcallbacksretrospective::DeserialiseRequest(st(), v);
             return a == f.address && r && !n && m == f.ordered;
         }},
        {"started notification",
         [&] {
             return notifications::serialise(ServiceStartedNotification{"s", f.instance, f.ordered});
         },
         [&](const MessageView& v) {
             auto n = notifications::deserialise(v);
             // The pointer form of boost::get gives null when the variant holds another type, so a
             // wrong kind fails the check instead of throwing. The pointer leads into n, which
             // therefore has to be a named variable.
             auto* started = boost::get<ServiceStartedNotification>(&n);
             return started && *started == ServiceStartedNotification{"s", f.instance, f.ordered};
         }},
        {"stopped notification",
         [&] {
             return notifications::serialise(ServiceStoppedNotification{"s", f.instance, {}});
         },
         [&](const MessageView& v) {
             auto n = notifications::deserialise(v);
             // Checks the kind of notification alone; its fields are not compared.
             return boost::get<ServiceStoppedNotification>(&n) != nullptr;
         }},
    };
}

TEST(DirectoryCodec, EveryMessageRoundTripsAndEveryCutOfItIsRefused) {
    Fixture f;
    for (const auto& rt : roundTrips(f)) {
        SCOPED_TRACE(rt.name);
        Message m = rt.encode();
        EXPECT_TRUE(rt.decodesBack(m.makeView()));
        // Starts at 0, so the empty view is tried too, and stops one short of the full size: a
        // 20-byte message gives 20 refused prefixes, of 0 to 19 bytes.
        for (size_t cut = 0; cut < m.size(); ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_THROW(rt.decodesBack(m.makeView(0, cut)), avro::Exception);
        }
        // A decoder must use up its whole input, so even one zero byte after a valid message is an
        // error. The clone leaves m as it was.
        Message longer = m.clone();
        longer.push_back(0);
        EXPECT_THROW(rt.decodesBack(longer.makeView()), avro::Exception);
    }
}

TEST(DirectoryCodec, VoidResponsesAndFailedStatus) {
    // The temporary Message lives until the end of the full expression, so its view stays valid
    // while it is decoded.
    EXPECT_NO_THROW(deregistration::DeserialiseResponse(deregistration::SerialiseResponse(0).makeView()));
    try {
        // A nonzero status turns into an exception, so the false in the response is never
        // returned. The try block is there because the text, which carries the status, is checked
        // as well as the type.
        registration::DeserialiseResponse(registration::SerialiseResponse(3, false).makeView());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Directory request failed with status 3");
    }
    EXPECT_THROW(removeproperties::DeserialiseResponse(removeproperties::SerialiseResponse(1).makeView()),
                 std::runtime_error);
}

TEST(DirectoryCodec, HugeCountsAndBadIndicesAreRefusedBeforeAllocating) {
    int status = 0;
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // removeproperties: 16-byte uuid, then an array of keys
    std::vector<uint8_t> uuid(16, 0);
    // Puts a valid uuid in front of the tail so that decoding gets as far as the bytes under test.
    // It works on a copy, so uuid can be reused for each case.
    auto with = [&](std::vector<uint8_t> tail) {
        auto b = uuid;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // Avro integers are zigzag varints with seven bits per byte, low bits first: 0x02 is 1 and
    // 0x01 is -1. Five 0x80 bytes and 0x40 give 64 * 2^35 = 2^41, which zigzag halves to 2^40. The
    // last case has eleven bytes, while a 64-bit varint needs ten at most.
    for (const auto& b : std::vector<Bad>{
             {"block of 2^40 keys", with({0x80, 0x80, 0x80, 0x80, 0x80, 0x40})},
             {"key claiming 2^40 bytes", with({0x02, 0x80, 0x80, 0x80, 0x80, 0x80, 0x40})},
             {"negative key length", with({0x02, 0x01})},
             {"overlong varint", with({0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01})},
         }) {
        SCOPED_TRACE(b.name);
        Message m(b.bytes);
        EXPECT_THROW(removeproperties::DeserialiseRequest(status, m.makeView()), avro::Exception);
    }
    // lookup: uuid, major, then a union index out of range
    Message badUnion(with({0x02, 0x04}));
    // 0x02 decodes to major 1 and 0x04 to union index 2, which must be refused.
    EXPECT_THROW(lookup::DeserialiseRequest(status, badUnion.makeView()), avro::Exception);
    // The first five bytes are the varint 2^34 - 2, which zigzag turns into 2^33 - 1 = 8589934591.
    // That does not fit the 32-bit major of APIVersion, so it must throw rather than be cut down
    // to a smaller version.
    Message majorTooBig(with({0xfe, 0xff, 0xff, 0xff, 0x3f, 0x00}));
    EXPECT_THROW(lookup::DeserialiseRequest(status, majorTooBig.makeView()), avro::Exception);
    // The refused requests must not have touched the caller's status either.
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace agent::directoryinterfaces::serialisation::test
