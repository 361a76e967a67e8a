/*
 * Turns the directory protocol's requests, responses and notifications into Avro binary and back.
 * The codec_traits specialisations teach Avro the agent's own types; encodeAll and decodeAll then
 * write or read a list of values back to back, and the functions of each method namespace mostly
 * just fix that list. The bytes carry no method tag or field names, so the receiver must already
 * know which decoder fits, and both sides must agree on types and order. The specialisations have
 * to stay above the templates and functions that use them.
 */
#include "agent/directoryinterfaces/Serialisation.h"

#include <avro/Exception.h>
#include <avro/Specific.h>

#include <limits>
#include <stdexcept>

namespace avro {

// A uuid is written as its 16 raw bytes with no length in front, so the reader must know the size.
template <>
struct codec_traits<boost::uuids::uuid> {
    static void encode(Encoder& e, const boost::uuids::uuid& u) { e.encodeFixed(u.data, 16); }
    static void decode(Decoder& d, boost::uuids::uuid& u) { d.decodeFixed(u.data, 16); }
};

template <>
struct codec_traits<agent::core::transport::Address> {
    // A fixed value has no length prefix, so serialise() must give exactly the 40 bytes that
    // decode reads; any other size would shift every field after it.
    static void encode(Encoder& e, const agent::core::transport::Address& a) { e.encodeFixed(a.serialise()); }
    static void decode(Decoder& d, agent::core::transport::Address& a) {
        std::array<uint8_t, 40> bytes;
        d.decodeFixed(bytes);
        a = agent::core::transport::Address(bytes.data(), bytes.data() + bytes.size());
    }
};

// 32-bit numbers travel as longs and are range-checked on the way in.
inline std::uint32_t decodeWord(Decoder& d) {
    int64_t v = d.decodeLong();
    // The check must come before the cast, which would otherwise wrap quietly: 4294967296 would
    // turn into 0 and -1 into 4294967295.
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) throw Exception("Version number out of range");
    return static_cast<std::uint32_t>(v);
}

template <>
struct codec_traits<agent::core::serviceutils::APIVersion> {
    static void encode(Encoder& e, const agent::core::serviceutils::APIVersion& v) {
        e.encodeLong(v.getMajor());
        // The index goes out before the value because the reader needs it to know whether a minor
        // number follows. Avro writes longs and indexes in zigzag form, so version 3 without a
        // minor is the bytes 06 00, and 3.2 is 06 02 04.
        e.encodeUnionIndex(v.getMinor() ? 1 : 0);
        if (v.getMinor()) e.encodeLong(*v.getMinor());
    }
    static void decode(Decoder& d, agent::core::serviceutils::APIVersion& v) {
        // Major is read into a local first. Reading both numbers inside the constructor call would
        // leave their order to the compiler, since C++ does not fix the order in which arguments
        // are evaluated.
        std::uint32_t major = decodeWord(d);
        switch (d.decodeUnionIndex()) {
        case 0: v = agent::core::serviceutils::APIVersion(major); return;
        case 1: v = agent::core::serviceutils::APIVersion(major, decodeWord(d)); return;
        default: throw Exception("Invalid union index");
        }
    }
};

template <>
struct codec_traits<agent::core::serviceutils::ServiceReference> {
    static void encode(Encoder& e, const agent::core::serviceutils::ServiceReference& r) {
        e.encodeString(r.getServiceName());
        avro::encode(e, r.getInstance());
        avro::encode(e, r.getNodeID());
        // The casts keep all 64 bits: a value with the top bit set travels as a negative long and
        // is cast back to the same unsigned number in decode. That is why these two fields have no
        // range check, unlike the version numbers.
        e.encodeLong(static_cast<int64_t>(r.getDirectCallAccessor()));
        e.encodeLong(static_cast<int64_t>(r.getAccessorTypeTag()));
    }
    static void decode(Decoder& d, agent::core::serviceutils::ServiceReference& r) {
        std::string name = d.decodeString();
        boost::uuids::uuid instance, node;
        avro::decode(d, instance);
        avro::decode(d, node);
        auto accessor = static_cast<std::uint64_t>(d.decodeLong());
        auto tag = static_cast<std::uint64_t>(d.decodeLong());
        r = agent::core::serviceutils::ServiceReference(std::move(name), instance, node, accessor, tag);
    }
};

// Goes through a std::map in both directions to reuse Avro's own map codec. It also sorts the
// keys, so equal maps give equal bytes whatever their hash order, at the cost of a copy each way.
template <typename T>
struct codec_traits<std::unordered_map<std::string, T>> {
    static void encode(Encoder& e, const std::unordered_map<std::string, T>& m) {
        avro::encode(e, std::map<std::string, T>(m.begin(), m.end()));
    }
    static void decode(Decoder& d, std::unordered_map<std::string, T>& m) {
        std::map<std::string, T> ordered;
        avro::decode(d, ordered);
        m = std::unordered_map<std::string, T>(ordered.begin(), ordered.end());
    }
};

template <typename T>
struct codec_traits<boost::optional<T>> {
    static void encode(Encoder& e, const boost::optional<T>& o) {
        // An absent string is the single byte 00, while "ab" is 02 04 61 62: index 1, length 2,
        // then the characters. An empty string is still present and becomes 02 00.
        e.encodeUnionIndex(o ? 1 : 0);
        if (o) avro::encode(e, *o);
    }
    static void decode(Decoder& d, boost::optional<T>& o) {
        // Declared ahead of the switch so that it lives until any nested value has been decoded.
        NestingGuard guard(d);
        switch (d.decodeUnionIndex()) {
        case 0: o = boost::none; return;
        case 1: {
            // Decoded into a local first, so o keeps its old value if the nested decode throws. T
            // must be default-constructible for this.
            T value{};
            avro::decode(d, value);
            o = std::move(value);
            return;
        }
        default: throw Exception("Invalid union index");
        }
    }
};

template <>
struct codec_traits<agent::core::serviceutils::ServiceStub> {
    using Stub = agent::core::serviceutils::ServiceStub;
    static void encode(Encoder& e, const Stub& s) {
        avro::encode(e, s.getServiceReference());
        avro::encode(e, s.getVersion());
        avro::encode(e, s.getMethods());
        avro::encode(e, s.getMetadata());
    }
    // The four parts are read in the order encode writes them, and s is assigned only once all of
    // them have succeeded, so a throw halfway leaves it unchanged.
    static void decode(Decoder& d, Stub& s) {
        agent::core::serviceutils::ServiceReference reference;
        agent::core::serviceutils::APIVersion version;
        Stub::Methods methods;
        Stub::Metadata metadata;
        avro::decode(d, reference);
        avro::decode(d, version);
        avro::decode(d, methods);
        avro::decode(d, metadata);
        s = Stub(std::move(reference), version, std::move(methods), std::move(metadata));
    }
};

}  // namespace avro

namespace agent::directoryinterfaces::serialisation {
namespace {

// The comma fold runs left to right, so the argument order is the wire order. Nothing is written
// between the values.
template <typename... T>
Message encodeAll(const T&... values) {
    auto out = avro::memoryOutputStream();
    auto e = avro::binaryEncoder();
    e->init(*out);
    (avro::encode(*e, values), ...);
    // The encoder buffers its output, so without the flush the snapshot could miss the last bytes.
    e->flush();
    return Message(avro::snapshot(*out));
}

// Decodes the values in order from the whole view; bytes left over are an error.
template <typename... T>
std::tuple<T...> decodeAll(const MessageView& view) {
    // The stream reads the view's memory in place, so that memory must stay valid until decoding
    // is done.
    auto in = avro::memoryInputStream(view.data(), view.size());
    auto d = avro::binaryDecoder();
    d->init(*in);
    std::tuple<T...> values;
    // The fold visits the tuple's elements in order, so the template arguments must list the same
    // types in the same sequence as the matching encodeAll call. The compiler cannot check this.
    std::apply([&](auto&... v) { (avro::decode(*d, v), ...); }, values);
    // The decoder takes bytes from the stream in blocks; drain hands back what it did not use, so
    // that remaining() counts it. For a lone uuid sent as 17 bytes, 16 are used, one is handed
    // back and the next line throws.
    d->drain();
    if (in->remaining().value_or(0) != 0) throw avro::Exception("Trailing bytes after the last field");
    return values;
}

// Reads a status and, only if it is 0, one result. It does not go through decodeAll because a
// failed status has to be reported without decoding what follows.
template <typename T>
T decodeResponse(const MessageView& view) {
    auto in = avro::memoryInputStream(view.data(), view.size());
    auto d = avro::binaryDecoder();
    d->init(*in);
    int32_t status = d->decodeInt();
    // Thrown before the result is touched, so whatever follows a non-zero status is ignored, even
    // if malformed. The response encoders do write a result after any status.
    if (status != 0) throw std::runtime_error("Directory request failed with status " + std::to_string(status));
    T value{};
    avro::decode(*d, value);
    d->drain();
    if (in->remaining().value_or(0) != 0) throw avro::Exception("Trailing bytes after the last field");
    return value;
}

// For responses without a result. The whole message is checked before the status is, so a failed
// status followed by extra bytes gives the trailing-bytes error, not the status error that
// decodeResponse would give.
void decodeStatusOnly(const MessageView& view) {
    auto [status] = decodeAll<int32_t>(view);
    if (status != 0) throw std::runtime_error("Directory request failed with status " + std::to_string(status));
}

}  // namespace

namespace registration {
Message SerialiseRequest(const ServiceReference& reference, const Methods& methods, const Metadata& metadata,
                         const APIVersion& version) {
    return encodeAll(reference, methods, metadata, version);
}
// The int& is left unnamed because nothing is stored in it; a caller learns of a bad request only
// from the exception.
std::tuple<ServiceReference, Methods, Metadata, APIVersion> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<ServiceReference, Methods, Metadata, APIVersion>(request);
}
// The cast fixes the type as a 32-bit Avro int, which is what decodeResponse reads first.
Message SerialiseResponse(int status, bool registered) { return encodeAll(int32_t(status), registered); }
bool DeserialiseResponse(const MessageView& response) { return decodeResponse<bool>(response); }
}  // namespace registration

namespace deregistration {
Message SerialiseRequest(const boost::uuids::uuid& instance) { return encodeAll(instance); }
// A single field still comes back in a tuple, so every request decoder can be unpacked in the same
// way.
std::tuple<boost::uuids::uuid> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<boost::uuids::uuid>(request);
}
Message SerialiseResponse(int status) { return encodeAll(int32_t(status)); }
void DeserialiseResponse(const MessageView& response) { decodeStatusOnly(response); }
}  // namespace deregistration

namespace findinstances {
Message SerialiseRequest(const std::string& name) { return encodeAll(name); }
std::tuple<std::string> DeserialiseRequest(int&, const MessageView& request) { return decodeAll<std::string>(request); }
// No matches is a normal answer: status 0 with an empty list is 00 00, the second byte being the
// end of the array.
Message SerialiseResponse(int status, const UUIDs& instances) { return encodeAll(int32_t(status), instances); }
UUIDs DeserialiseResponse(const MessageView& response) { return decodeResponse<UUIDs>(response); }
}  // namespace findinstances

namespace findinstancesmetadata {
Message SerialiseRequest(const std::string& name, const OrderedMetadata& filter) { return encodeAll(name, filter); }
std::tuple<std::string, OrderedMetadata> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<std::string, OrderedMetadata>(request);
}
Message SerialiseResponse(int status, const UUIDs& instances) { return encodeAll(int32_t(status), instances); }
UUIDs DeserialiseResponse(const MessageView& response) { return decodeResponse<UUIDs>(response); }
}  // namespace findinstancesmetadata

namespace updateproperties {
// An ordered map needs no conversion here; Avro's std::map codec writes it in key order.
Message SerialiseRequest(const boost::uuids::uuid& instance, const OrderedMetadata& properties) {
    return encodeAll(instance, properties);
}
std::tuple<boost::uuids::uuid, OrderedMetadata> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<boost::uuids::uuid, OrderedMetadata>(request);
}
Message SerialiseResponse(int status, bool updated) { return encodeAll(int32_t(status), updated); }
bool DeserialiseResponse(const MessageView& response) { return decodeResponse<bool>(response); }
}  // namespace updateproperties

namespace removeproperties {
// The keys travel as an array, so their order and any duplicates reach the other side unchanged.
Message SerialiseRequest(const boost::uuids::uuid& instance, const std::vector<std::string>& keys) {
    return encodeAll(instance, keys);
}
std::tuple<boost::uuids::uuid, std::vector<std::string>> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<boost::uuids::uuid, std::vector<std::string>>(request);
}
Message SerialiseResponse(int status) { return encodeAll(int32_t(status)); }
void DeserialiseResponse(const MessageView& response) { decodeStatusOnly(response); }
}  // namespace removeproperties

namespace lookup {
Message SerialiseRequest(const boost::uuids::uuid& instance, const APIVersion& version) {
    return encodeAll(instance, version);
}
std::tuple<boost::uuids::uuid, APIVersion> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<boost::uuids::uuid, APIVersion>(request);
}
// A stub has to be passed even with a non-zero status; it is encoded, but DeserialiseResponse
// stops at the status and never reads it.
Message SerialiseResponse(int status, const ServiceStub& stub) { return encodeAll(int32_t(status), stub); }
ServiceStub DeserialiseResponse(const MessageView& response) { return decodeResponse<ServiceStub>(response); }
}  // namespace lookup

namespace registerforcallbacks {
// Each optional carries its own union index, so leaving out the name does not shift how the filter
// is read.
Message SerialiseRequest(const Address& listener, const boost::optional<std::string>& name,
                         const boost::optional<OrderedMetadata>& filter) {
    return encodeAll(listener, name, filter);
}
std::tuple<Address, boost::optional<std::string>, boost::optional<OrderedMetadata>> DeserialiseRequest(
    int&, const MessageView& request) {
    return decodeAll<Address, boost::optional<std::string>, boost::optional<OrderedMetadata>>(request);
}
Message SerialiseResponse(int status, const boost::uuids::uuid& listenerId) {
    return encodeAll(int32_t(status), listenerId);
}
boost::uuids::uuid DeserialiseResponse(const MessageView& response) {
    return decodeResponse<boost::uuids::uuid>(response);
}
}  // namespace registerforcallbacks

namespace deregisterfromcallbacks {
Message SerialiseRequest(const boost::uuids::uuid& listenerId) { return encodeAll(listenerId); }
std::tuple<boost::uuids::uuid> DeserialiseRequest(int&, const MessageView& request) {
    return decodeAll<boost::uuids::uuid>(request);
}
Message SerialiseResponse(int status, bool removed) { return encodeAll(int32_t(status), removed); }
bool DeserialiseResponse(const MessageView& response) { return decodeResponse<bool>(response); }
}  // namespace deregisterfromcallbacks

namespace registerforcallbacksretrospective {
// The flag sits between the listener and the name, so this layout differs from the
// registerforcallbacks request and the two decoders are not interchangeable.
Message SerialiseRequest(const Address& listener, bool retrospective, const boost::optional<std::string>& name,
                         const boost::optional<OrderedMetadata>& filter) {
    return encodeAll(listener, retrospective, name, filter);
}
std::tuple<Address, bool, boost::optional<std::string>, boost::optional<OrderedMetadata>> DeserialiseRequest(
    int&, const MessageView& request) {
    return decodeAll<Address, bool, boost::optional<std::string>, boost::optional<OrderedMetadata>>(request);
}
}  // namespace registerforcallbacksretrospective

namespace notifications {
namespace {
// Picks the leading index from the type the variant holds: 0 for started, 1 for stopped. These
// numbers must match the branch tests in deserialise.
struct Encode : boost::static_visitor<Message> {
    Message operator()(const ServiceStartedNotification& n) const {
        return encodeAll(int32_t(0), n.serviceName, n.instance, n.metadata);
    }
    Message operator()(const ServiceStoppedNotification& n) const {
        return encodeAll(int32_t(1), n.serviceName, n.instance, n.metadata);
    }
};
}  // namespace

// The union index is written as an int (the same bytes as an Avro index) so one decodeAll reads it all.
Message serialise(const ServiceNotification& notification) { return boost::apply_visitor(Encode(), notification); }

// One decodeAll serves both kinds because their fields are the same; a kind with other fields
// would need the index read first. The index is tested only after the full decode, so an index of
// 7 in front of well-formed fields is rejected at the final throw.
ServiceNotification deserialise(const MessageView& message) {
    auto [branch, name, instance, metadata] =
        decodeAll<int32_t, std::string, boost::uuids::uuid, OrderedMetadata>(message);
    // The bound names are lvalues, so std::move is needed to hand over the string and the map
    // without copying them.
    if (branch == 0) return ServiceStartedNotification{std::move(name), instance, std::move(metadata)};
    if (branch == 1) return ServiceStoppedNotification{std::move(name), instance, std::move(metadata)};
    throw avro::Exception("Invalid union index");
}
}  // namespace notifications

}  // namespace agent::directoryinterfaces::serialisation
