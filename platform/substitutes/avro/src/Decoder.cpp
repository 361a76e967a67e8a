/*
 * Turns Avro binary data from an InputStream into values. Decode calls take bytes from the current
 * chunk, tracked by next_ and avail_, and fill() asks the stream for another chunk once that one
 * is used up. Lengths, counts and indices share the zig-zag varint path. Lengths and counts are
 * then held against the bytes left, or against the DecoderLimits when the stream does not know its
 * size. The stream counts a whole chunk as handed out, so its position runs ahead of the decoder
 * until drain() returns the unread tail.
 */
#include "avro/Decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "avro/Exception.h"

namespace avro {
namespace {

// Strings and bytes of a stream of unknown size grow by this much at a time,
// so a length claiming gigabytes allocates only what really arrives.
constexpr size_t kReadStep = 64 * 1024;

class BinaryDecoder : public Decoder {
public:
    explicit BinaryDecoder(const DecoderLimits& limits) : limits_(limits) {}

    // Drains first, so unread bytes go back to the earlier stream and not to the new one. That
    // earlier stream must therefore still exist if any of its bytes are unread.
    void init(InputStream& in) override {
        drain();
        in_ = &in;
        depth_ = 0;
    }
    void drain() override {
        if (in_ && avail_) in_->backup(avail_);
        avail_ = 0;
        next_ = nullptr;
    }

    void decodeNull() override {}
    bool decodeBool() override {
        uint8_t b = getByte();
        if (b > 1) throw Exception("Invalid Avro boolean");
        return b == 1;
    }
    int32_t decodeInt() override {
        // Reads a full long and then narrows it, so 80 80 80 80 10, which is 2^31, is refused
        // rather than wrapped to a negative int.
        int64_t v = decodeLong();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            throw Exception("Value out of range for Avro int");
        return static_cast<int32_t>(v);
    }
    int64_t decodeLong() override {
        uint64_t u = getVarint();
        // The low bit carries the sign: u = 128 gives 64, and u = 3 gives 1 ^ -1 = -2.
        return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    }
    float decodeFloat() override {
        uint8_t b[4];
        getBytes(b, 4);
        uint32_t bits = 0;
        // Builds the number from the highest byte down, which makes the result independent of the
        // host's byte order: 00 00 80 3f becomes 0x3f800000, or 1.0f.
        for (int i = 3; i >= 0; --i) bits = (bits << 8) | b[i];
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double decodeDouble() override {
        uint8_t b[8];
        getBytes(b, 8);
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    void decodeString(std::string& value) override {
        // The length is checked before value is cleared, so a refused length leaves the old
        // contents. Data that ends midway leaves the part already read.
        size_t len = readLength("Invalid string length");
        value.clear();
        readInSteps(len, [&](const uint8_t* p, size_t n) { value.append(reinterpret_cast<const char*>(p), n); });
    }
    void skipString() override { skipN(readLength("Invalid string length")); }
    void decodeBytes(std::vector<uint8_t>& value) override {
        size_t len = readLength("Invalid bytes length");
        value.clear();
        readInSteps(len, [&](const uint8_t* p, size_t n) { value.insert(value.end(), p, p + n); });
    }
    void skipBytes() override { skipN(readLength("Invalid bytes length")); }
    void decodeFixed(size_t n, std::vector<uint8_t>& value) override {
        checkAgainstRemaining(n, "Invalid fixed size");
        value.clear();
        readInSteps(n, [&](const uint8_t* p, size_t k) { value.insert(value.end(), p, p + k); });
    }
    // No check up front: short input copies what there is into out and then raises "EOF reached".
    void decodeFixed(uint8_t* out, size_t n) override { getBytes(out, n); }
    void skipFixed(size_t n) override { skipN(n); }
    size_t decodeEnum() override { return readIndex("Invalid enum index"); }

    size_t arrayStart() override { return readBlockCount("Invalid array block count"); }
    size_t arrayNext() override { return readBlockCount("Invalid array block count"); }
    size_t mapStart() override { return readBlockCount("Invalid map block count"); }
    size_t mapNext() override { return readBlockCount("Invalid map block count"); }
    size_t decodeUnionIndex() override { return readIndex("Invalid union index"); }

    void enterNested() override {
        // Tested before the increment, so a refused level leaves depth_ unchanged. With maxDepth
        // 2, two levels may be open and the third throws.
        if (depth_ >= limits_.maxDepth) throw Exception("Nesting too deep");
        ++depth_;
    }
    void leaveNested() override {
        // Stops at zero, because a level left after init() has reset the depth would otherwise
        // wrap the unsigned counter.
        if (depth_ > 0) --depth_;
    }

private:
    // Bytes left in the buffer plus what the stream still holds, when the stream knows.
    std::optional<size_t> bytesLeft() const {
        auto r = in_ ? in_->remaining() : std::optional<size_t>{0};
        if (!r) return std::nullopt;
        // Both parts are needed: a memory stream hands out all its data in one chunk, after which
        // remaining() is 0 and the unread bytes are counted only in avail_.
        return *r + avail_;
    }
    void checkAgainstRemaining(size_t n, const char* what) const {
        auto left = bytesLeft();
        if (left ? n > *left : n > limits_.maxLength) throw Exception(what);
    }
    size_t readLength(const char* what) {
        int64_t len = decodeLong();
        if (len < 0) throw Exception(what);
        checkAgainstRemaining(static_cast<size_t>(len), what);
        return static_cast<size_t>(len);
    }
    // Only negative values are refused here; comparing the index with the number of branches or
    // symbols is left to the caller.
    size_t readIndex(const char* what) {
        int64_t i = decodeLong();
        if (i < 0) throw Exception(what);
        return static_cast<size_t>(i);
    }
    // A count of 0 ends the array or map. A negative count is followed by the block's size in
    // bytes, which is checked but not returned: 03 04 reads as count -2 and size 2, and yields 2
    // items.
    size_t readBlockCount(const char* what) {
        int64_t count = decodeLong();
        if (count == 0) return 0;
        if (count < 0) {
            // The smallest int64 has no positive counterpart, so negating it would overflow.
            if (count == std::numeric_limits<int64_t>::min()) throw Exception(what);
            count = -count;
            int64_t byteSize = decodeLong();
            if (byteSize < 0) throw Exception(what);
            auto left = bytesLeft();
            if (left && static_cast<uint64_t>(byteSize) > *left) throw Exception(what);
        }
        // Asked again here because reading the byte size has consumed input since the count.
        auto left = bytesLeft();
        if (left ? static_cast<uint64_t>(count) > *left : static_cast<uint64_t>(count) > limits_.maxItems)
            throw Exception(what);
        return static_cast<size_t>(count);
    }

    uint64_t getVarint() {
        uint64_t v = 0;
        for (int i = 0; i < 10; ++i) {
            uint8_t b = getByte();
            // Nine bytes supply 63 bits, so the tenth may add only bit 63. A larger value would
            // overflow, and a continuation bit would ask for an eleventh byte.
            if (i == 9 && b > 1) throw Exception("Invalid Avro varint");
            v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
            if (!(b & 0x80)) return v;
        }
        throw Exception("Invalid Avro varint");
    }
    bool fill() {
        if (avail_) return true;
        const uint8_t* data;
        size_t len;
        if (!in_) throw Exception("Decoder not initialised");
        // An empty chunk counts as the end of the data, so callers can rely on at least one byte
        // after true.
        if (!in_->next(&data, &len) || len == 0) return false;
        next_ = data;
        avail_ = len;
        return true;
    }
    uint8_t getByte() {
        if (!fill()) throw Exception("EOF reached");
        --avail_;
        return *next_++;
    }
    template <typename Sink>
    void readInSteps(size_t len, Sink sink) {
        // Each pass takes the smallest of what is wanted, what the chunk holds and kReadStep, so a
        // value may span several chunks.
        while (len > 0) {
            if (!fill()) throw Exception("EOF reached");
            size_t n = std::min({len, avail_, kReadStep});
            sink(next_, n);
            next_ += n;
            avail_ -= n;
            len -= n;
        }
    }
    void getBytes(uint8_t* out, size_t len) {
        readInSteps(len, [&](const uint8_t* p, size_t n) {
            std::memcpy(out, p, n);
            out += n;
        });
    }
    void skipN(size_t len) {
        readInSteps(len, [](const uint8_t*, size_t) {});
    }

    DecoderLimits limits_;
    InputStream* in_ = nullptr;
    const uint8_t* next_ = nullptr;
    size_t avail_ = 0;
    unsigned depth_ = 0;
};

}  // namespace

DecoderPtr binaryDecoder(const DecoderLimits& limits) { return std::make_shared<BinaryDecoder>(limits); }

}  // namespace avro
