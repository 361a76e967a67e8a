#pragma once
// Avro binary decoder, bounded for untrusted input.
//
//   auto in = avro::memoryInputStream(bytes.data(), bytes.size());
//   auto d = avro::binaryDecoder();
//   d->init(*in);
//   for (size_t n = d->arrayStart(); n != 0; n = d->arrayNext())
//       for (size_t i = 0; i < n; ++i) values.push_back(d->decodeInt());
//
// Every failure is one avro::Exception, never a crash or a huge allocation:
// - the input ends inside a value: "EOF reached";
// - a varint longer than 10 bytes or past 64 bits: "Invalid Avro varint";
//   an int outside 32 bits: "Value out of range for Avro int";
// - a negative length, or one beyond the bytes left (when the stream knows
//   them) or beyond maxLength (when it does not): "Invalid string length" /
//   "Invalid bytes length"; a string or bytes of unknown-size streams is read
//   in steps, so memory grows only with bytes that really arrived;
// - a block count beyond the bytes left (every item takes at least one byte
//   in this codec's schemas) or beyond maxItems: "Invalid array block count"
//   ("map" for maps); negative counts are accepted with their byte size;
// - nesting (arrays, maps, unions entered through NestingGuard) deeper than
//   maxDepth: "Nesting too deep".

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Stream.h"

namespace avro {

struct DecoderLimits {
    size_t maxLength = 64u << 20;  // bytes of one string or bytes value from a stream of unknown size
    size_t maxItems = 1u << 24;    // items of one block from a stream of unknown size
    unsigned maxDepth = 64;        // nesting levels counted by NestingGuard
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Starts reading from in, which must outlive the decoder's use.
    virtual void init(InputStream& in) = 0;
    // Gives unread buffered bytes back to the stream.
    virtual void drain() = 0;

    virtual void decodeNull() = 0;
    virtual bool decodeBool() = 0;
    virtual int32_t decodeInt() = 0;
    virtual int64_t decodeLong() = 0;
    virtual float decodeFloat() = 0;
    virtual double decodeDouble() = 0;
    virtual void decodeString(std::string& value) = 0;
    std::string decodeString() {
        std::string s;
        decodeString(s);
        return s;
    }
    virtual void skipString() = 0;
    virtual void decodeBytes(std::vector<uint8_t>& value) = 0;
    std::vector<uint8_t> decodeBytes() {
        std::vector<uint8_t> v;
        decodeBytes(v);
        return v;
    }
    virtual void skipBytes() = 0;
    virtual void decodeFixed(size_t n, std::vector<uint8_t>& value) = 0;
    virtual void decodeFixed(uint8_t* out, size_t n) = 0;
    template <size_t N>
    void decodeFixed(std::array<uint8_t, N>& value) {
        decodeFixed(value.data(), N);
    }
    virtual void skipFixed(size_t n) = 0;
    virtual size_t decodeEnum() = 0;

    // Item count of the first block (0: the array is empty).
    virtual size_t arrayStart() = 0;
    // Item count of the next block (0: the array ended).
    virtual size_t arrayNext() = 0;
    virtual size_t mapStart() = 0;
    virtual size_t mapNext() = 0;
    virtual size_t decodeUnionIndex() = 0;

    virtual void enterNested() = 0;  // throws "Nesting too deep" past maxDepth
    virtual void leaveNested() = 0;
};

using DecoderPtr = std::shared_ptr<Decoder>;

DecoderPtr binaryDecoder(const DecoderLimits& limits = {});

// Counts one nesting level for the scope of a container or union decode.
class NestingGuard {
public:
    explicit NestingGuard(Decoder& d) : d_(d) { d_.enterNested(); }
    ~NestingGuard() { d_.leaveNested(); }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    Decoder& d_;
};

}  // namespace avro
