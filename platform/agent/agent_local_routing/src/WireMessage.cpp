/*
 * Turns a message into bytes for the transport and back. The order is version, request id,
 * addressee, reply-to address, flags, optional wire-format names, then the arguments, with numbers
 * written high byte first. Encoding and decoding walk the fields in the same order, so a change to
 * one needs the same change in the other. Reader checks the remaining length before each read and
 * throws std::invalid_argument on malformed input.
 */
#include "agent/spf/messaging/WireMessage.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace agent::spf::messaging {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kErrorFlag = 1;
constexpr std::uint8_t kWireFormatsFlag = 2;

class Writer {
public:
    // Writes the low bytes of value, highest first: 258 in 2 bytes becomes 1, 2. Higher bytes are
    // dropped without an error, so callers check the range first.
    void number(std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void raw(const std::uint8_t* data, std::size_t size) { out_.insert(out_.end(), data, data + size); }
    void uuid(const boost::uuids::uuid& id) { raw(id.data, id.size()); }
    void address(const Address& a) {
        uuid(a.getNodeID());
        // Always 8 bytes, whatever the width of unsigned long on the platform.
        number(a.getEndpoint(), 8);
    }
    // A length field of lengthBytes, then the bytes.
    void block(const std::uint8_t* data, std::size_t size, int lengthBytes, const char* what) {
        // The limit is the largest number the length field can hold: 65535 for 2 bytes, 4294967295
        // for 4. lengthBytes must stay below 8, or the shift is undefined.
        if (size > (std::uint64_t{1} << (8 * lengthBytes)) - 1)
            throw std::invalid_argument(std::string(what) + " too long for the transport");
        number(size, lengthBytes);
        raw(data, size);
    }
    // Moves the buffer out, so call it once, at the end.
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::vector<std::uint8_t> out_;
};

// Reads from memory it does not own; the input must outlive the reader.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    std::uint64_t number(int bytes, const char* what) {
        need(bytes, what);
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = (value << 8) | data_[i];
        skip(bytes);
        return value;
    }
    boost::uuids::uuid uuid(const char* what) {
        need(16, what);
        boost::uuids::uuid id{};
        std::copy(data_, data_ + 16, id.begin());
        skip(16);
        return id;
    }
    Address address(const char* what) {
        // Node and endpoint are read in separate statements because the order in which function
        // arguments are evaluated is not fixed.
        auto node = uuid(what);
        auto endpoint = number(8, what);
        // Matters where unsigned long has 32 bits: a larger endpoint is refused instead of being
        // cut down to another address.
        if (endpoint > std::numeric_limits<unsigned long>::max()) fail(std::string(what) + " endpoint out of range");
        return Address(node, static_cast<unsigned long>(endpoint));
    }
    std::vector<std::uint8_t> block(int lengthBytes, const char* what) {
        auto size = number(lengthBytes, what);
        // Checked before the vector is made, so a false length cannot cause a large allocation.
        need(size, what);
        std::vector<std::uint8_t> bytes(data_, data_ + size);
        skip(size);
        return bytes;
    }
    bool atEnd() const { return left_ == 0; }
    [[noreturn]] static void fail(const std::string& reason) {
        throw std::invalid_argument("Malformed message: " + reason);
    }

private:
    void need(std::uint64_t bytes, const char* what) const {
        // Compares with the bytes left instead of advancing the pointer, so a huge length cannot
        // overflow.
        if (bytes > left_) fail(std::string(what) + " cut short");
    }
    void skip(std::size_t bytes) {
        data_ += bytes;
        left_ -= bytes;
    }

    const std::uint8_t* data_;
    std::size_t left_;
};

}  // namespace

std::vector<std::uint8_t> encodeMessage(const Metadata& metadata, const core::GenericPayload& payload) {
    Writer w;
    w.number(kVersion, 1);
    w.uuid(metadata.requestID);
    w.address(metadata.to);
    w.address(metadata.replyTo);
    // The flag tells an absent list of wire formats from an empty one, which is sent as a count of
    // 0.
    std::uint8_t flags = (metadata.isError ? kErrorFlag : 0) | (metadata.wireFormats ? kWireFormatsFlag : 0);
    w.number(flags, 1);
    if (metadata.wireFormats) {
        if (metadata.wireFormats->size() > 0xffff)
            throw std::invalid_argument("Too many wire formats for the transport");
        w.number(metadata.wireFormats->size(), 2);
        for (const auto& name : *metadata.wireFormats)
            w.block(reinterpret_cast<const std::uint8_t*>(name.data()), name.size(), 2, "Wire-format name");
    }
    if (payload.size() > 0xffff) throw std::invalid_argument("Too many arguments for the transport");
    w.number(payload.size(), 2);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Native arguments have no byte form here, so one of them makes the whole message fail.
        if (!payload.isSerialised(i))
            throw std::invalid_argument("Only serialised arguments travel over the transport");
        const auto& bytes = payload.getSerialised(i);
        w.block(bytes.data(), bytes.size(), 4, "Argument");
    }
    return w.take();
}

std::pair<Metadata, core::GenericPayload> decodeMessage(const std::uint8_t* data, std::size_t size) {
    Reader r(data, size);
    if (r.number(1, "version") != kVersion) Reader::fail("unknown version");
    Metadata m;
    m.requestID = r.uuid("request id");
    m.to = r.address("addressee");
    m.replyTo = r.address("reply-to address");
    auto flags = r.number(1, "flags");
    // The known flags are 1 and 2, so a byte of 4 leaves a bit over and is refused.
    if (flags & ~std::uint64_t{kErrorFlag | kWireFormatsFlag}) Reader::fail("unknown flags");
    m.isError = flags & kErrorFlag;
    if (flags & kWireFormatsFlag) {
        auto count = r.number(2, "wire-format count");
        m.wireFormats.emplace();
        // The count is not used to reserve memory; a false one fails at the first name that runs
        // past the input.
        for (std::uint64_t i = 0; i < count; ++i) {
            auto name = r.block(2, "wire-format name");
            m.wireFormats->emplace_back(name.begin(), name.end());
        }
    }
    core::GenericPayload payload;
    auto count = r.number(2, "argument count");
    for (std::uint64_t i = 0; i < count; ++i) payload.addSerialised(r.block(4, "argument"));
    // Leftover bytes make the message malformed instead of being ignored.
    if (!r.atEnd()) Reader::fail("bytes after the last argument");
    return {std::move(m), std::move(payload)};
}

}  // namespace agent::spf::messaging
