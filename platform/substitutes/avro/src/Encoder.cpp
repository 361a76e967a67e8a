/*
 * Writes values as Avro binary into chunks borrowed from an OutputStream. All output goes through
 * putBytes(), which fills the window described by next_ and avail_ and asks for a new chunk when
 * it is full. The stream counts a whole chunk as written when it hands it out, so flush() must
 * follow the last value to return the unused tail.
 */
#include "avro/Encoder.h"

#include <cstring>

#include "avro/Exception.h"

namespace avro {
namespace {

class BinaryEncoder : public Encoder {
public:
    void init(OutputStream& out) override {
        giveBack();
        out_ = &out;
    }
    void flush() override {
        // Must come before the stream's flush, or the unused tail of the chunk would be written
        // out as data.
        giveBack();
        if (out_) out_->flush();
    }

    void encodeNull() override {}
    void encodeBool(bool b) override { putByte(b ? 1 : 0); }
    void encodeInt(int32_t i) override { putVarint(zigzag(i)); }
    void encodeLong(int64_t l) override { putVarint(zigzag(l)); }
    void encodeFloat(float f) override {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int i = 0; i < 4; ++i) putByte(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void encodeDouble(double d) override {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) putByte(static_cast<uint8_t>(bits >> (8 * i)));
    }
    void encodeString(const std::string& s) override {
        encodeBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    void encodeBytes(const uint8_t* bytes, size_t len) override {
        encodeLong(static_cast<int64_t>(len));
        putBytes(bytes, len);
    }
    void encodeFixed(const uint8_t* bytes, size_t len) override { putBytes(bytes, len); }
    void encodeEnum(size_t e) override { encodeLong(static_cast<int64_t>(e)); }

    void arrayStart() override {}
    void arrayEnd() override { putByte(0); }
    void mapStart() override {}
    void mapEnd() override { putByte(0); }
    void setItemCount(size_t count) override {
        // A zero count in the output would read as the end of the array or map, which arrayEnd()
        // and mapEnd() write themselves.
        if (count != 0) encodeLong(static_cast<int64_t>(count));
    }
    void startItem() override {}
    void encodeUnionIndex(size_t e) override { encodeLong(static_cast<int64_t>(e)); }

private:
    // Moves the sign to the low bit so small negatives stay short: -1 becomes 1 and 64 becomes
    // 128. The left shift is done unsigned so that large values do not overflow.
    static uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }

    void putVarint(uint64_t v) {
        // 64 bits in groups of seven need at most ten bytes.
        uint8_t buf[10];
        size_t n = 0;
        // Runs at least once, so 0 still produces a byte. 128 gives 80 01: the low seven bits with
        // the continuation bit, then the rest.
        do {
            uint8_t b = v & 0x7f;
            v >>= 7;
            buf[n++] = static_cast<uint8_t>(v ? (b | 0x80) : b);
        } while (v);
        putBytes(buf, n);
    }
    void putByte(uint8_t b) { putBytes(&b, 1); }
    void putBytes(const uint8_t* bytes, size_t len) {
        while (len > 0) {
            if (avail_ == 0) {
                if (!out_) throw Exception("Encoder not initialised");
                if (!out_->next(&next_, &avail_) || avail_ == 0) throw Exception("Cannot write to output stream");
            }
            // Copies only what fits; the loop carries the remainder into the next chunk.
            size_t n = len < avail_ ? len : avail_;
            std::memcpy(next_, bytes, n);
            next_ += n;
            avail_ -= n;
            bytes += n;
            len -= n;
        }
    }
    void giveBack() {
        if (out_ && avail_) out_->backup(avail_);
        avail_ = 0;
        next_ = nullptr;
    }

    OutputStream* out_ = nullptr;
    uint8_t* next_ = nullptr;
    size_t avail_ = 0;
};

}  // namespace

EncoderPtr binaryEncoder() { return std::make_shared<BinaryEncoder>(); }

}  // namespace avro
