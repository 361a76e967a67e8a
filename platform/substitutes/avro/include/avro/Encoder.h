#pragma once
// Avro binary encoder: int and long as zig-zag varints, boolean as one byte,
// float and double little-endian, bytes and string with a long length, fixed
// raw, enum and union indices as varints, arrays and maps in blocks.
//
//   auto out = avro::memoryOutputStream();
//   auto e = avro::binaryEncoder();
//   e->init(*out);
//   e->arrayStart(); e->setItemCount(2); e->startItem(); e->encodeInt(1);
//   e->startItem(); e->encodeInt(2); e->arrayEnd();
//   e->flush();
//
// Arrays and maps: arrayStart/mapStart, then setItemCount(n) before each
// block of n items (a count of 0 writes nothing), startItem before each
// item, and arrayEnd/mapEnd, which write the closing 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "avro/Stream.h"

namespace avro {

class Encoder {
public:
    virtual ~Encoder() = default;
    // Starts writing to out, which must outlive the encoder's use.
    virtual void init(OutputStream& out) = 0;
    // Hands every buffered byte to the stream and flushes it.
    virtual void flush() = 0;

    virtual void encodeNull() = 0;
    virtual void encodeBool(bool b) = 0;
    virtual void encodeInt(int32_t i) = 0;
    virtual void encodeLong(int64_t l) = 0;
    virtual void encodeFloat(float f) = 0;
    virtual void encodeDouble(double d) = 0;
    virtual void encodeString(const std::string& s) = 0;
    virtual void encodeBytes(const uint8_t* bytes, size_t len) = 0;
    void encodeBytes(const std::vector<uint8_t>& bytes) { encodeBytes(bytes.data(), bytes.size()); }
    virtual void encodeFixed(const uint8_t* bytes, size_t len) = 0;
    template <size_t N>
    void encodeFixed(const std::array<uint8_t, N>& bytes) {
        encodeFixed(bytes.data(), N);
    }
    virtual void encodeEnum(size_t e) = 0;

    virtual void arrayStart() = 0;
    virtual void arrayEnd() = 0;
    virtual void mapStart() = 0;
    virtual void mapEnd() = 0;
    virtual void setItemCount(size_t count) = 0;
    virtual void startItem() = 0;
    virtual void encodeUnionIndex(size_t e) = 0;
};

using EncoderPtr = std::shared_ptr<Encoder>;

EncoderPtr binaryEncoder();

}  // namespace avro
