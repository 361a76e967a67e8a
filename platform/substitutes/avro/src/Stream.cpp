/*
 * Implements the chunked streams over memory and over the standard streams. next() lends out a
 * piece of the stream's own storage or of the caller's input and counts all of it as consumed or
 * written. backup() then corrects the count for the part not used. A lent pointer should be used
 * only until the following next(), which may refill or reallocate the buffer behind it.
 */
#include "avro/Stream.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "avro/Exception.h"

namespace avro {
namespace {

class MemoryInputStream : public InputStream {
public:
    MemoryInputStream(const uint8_t* data, size_t len) : data_(data), len_(len) {}

    bool next(const uint8_t** data, size_t* len) override {
        if (pos_ == len_) return false;
        *data = data_ + pos_;
        *len = len_ - pos_;
        // Remembers the chunk's size so that backup() cannot go back past its start.
        last_ = len_ - pos_;
        pos_ = len_;
        return true;
    }
    void backup(size_t len) override {
        len = std::min(len, last_);
        pos_ -= len;
        last_ -= len;
    }
    // Bytes already handed out are not included, even if the reader has yet to use them.
    std::optional<size_t> remaining() const override { return len_ - pos_; }
    size_t byteCount() const override { return pos_; }

private:
    const uint8_t* data_;
    size_t len_;
    size_t pos_ = 0;
    size_t last_ = 0;
};

class IstreamInputStream : public InputStream {
public:
    IstreamInputStream(std::istream& in, size_t bufferSize) : in_(in), buffer_(std::max<size_t>(bufferSize, 1)) {}

    bool next(const uint8_t** data, size_t* len) override {
        // Reads from the source only when the buffer is fully handed out; after a backup, the
        // returned tail is served again first.
        if (pos_ == filled_) {
            in_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
            // The last read may be short and set the stream's fail state, so the byte count, not
            // the state, decides whether there is data.
            filled_ = static_cast<size_t>(in_.gcount());
            pos_ = 0;
            if (filled_ == 0) return false;
        }
        *data = buffer_.data() + pos_;
        *len = filled_ - pos_;
        last_ = filled_ - pos_;
        // Counts bytes as they are handed out, not as they are read from in_, so a tail served
        // twice is counted once after its backup.
        count_ += last_;
        pos_ = filled_;
        return true;
    }
    void backup(size_t len) override {
        len = std::min(len, last_);
        pos_ -= len;
        last_ -= len;
        count_ -= len;
    }
    std::optional<size_t> remaining() const override { return std::nullopt; }
    size_t byteCount() const override { return count_; }

private:
    std::istream& in_;
    std::vector<uint8_t> buffer_;
    size_t filled_ = 0;
    size_t pos_ = 0;
    size_t last_ = 0;
    size_t count_ = 0;
};

class MemoryOutputStream : public OutputStream {
public:
    explicit MemoryOutputStream(size_t chunkSize) : chunk_(std::max<size_t>(chunkSize, 1)) {}

    bool next(uint8_t** data, size_t* len) override {
        size_t old = bytes_.size();
        // The new room is zero-filled and part of bytes_ at once, so snapshot() shows it until
        // backup() trims it. Growing may move the storage, which invalidates earlier chunk
        // pointers.
        bytes_.resize(old + chunk_);
        *data = bytes_.data() + old;
        *len = chunk_;
        return true;
    }
    void backup(size_t len) override { bytes_.resize(bytes_.size() - std::min(len, bytes_.size())); }
    void flush() override {}
    size_t byteCount() const override { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    size_t chunk_;
    std::vector<uint8_t> bytes_;
};

class OstreamOutputStream : public OutputStream {
public:
    OstreamOutputStream(std::ostream& out, size_t bufferSize) : out_(out), buffer_(std::max<size_t>(bufferSize, 1)) {}
    ~OstreamOutputStream() override {
        // A destructor cannot report a failed write; callers that care flush first.
        try {
            writeOut();
        } catch (const Exception&) {
        }
    }

    bool next(uint8_t** data, size_t* len) override {
        // Writes out only when no room is left. With a buffer of 8, a caller that uses 3 bytes and
        // backs up 5 gets those 5 on the next call.
        if (used_ == buffer_.size()) writeOut();
        *data = buffer_.data() + used_;
        *len = buffer_.size() - used_;
        // Marks the whole tail as used; without the caller's backup(), unfilled bytes would be
        // written too.
        used_ = buffer_.size();
        return true;
    }
    void backup(size_t len) override { used_ -= std::min(len, used_); }
    void flush() override {
        writeOut();
        out_.flush();
        // Checked again after the flush, since that step can fail even when the write succeeded.
        if (!out_) throw Exception("Cannot write to output stream");
    }
    size_t byteCount() const override { return written_ + used_; }

private:
    void writeOut() {
        if (used_ == 0) return;
        out_.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(used_));
        written_ += used_;
        // Reset before the check, so that after a failed write the destructor does not send the
        // same bytes again.
        used_ = 0;
        if (!out_) throw Exception("Cannot write to output stream");
    }

    // Not owned. It must outlive this object, whose destructor may still write to it.
    std::ostream& out_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    size_t written_ = 0;
};

}  // namespace

InputStreamPtr memoryInputStream(const uint8_t* data, size_t len) {
    return std::make_unique<MemoryInputStream>(data, len);
}

InputStreamPtr istreamInputStream(std::istream& in, size_t bufferSize) {
    return std::make_unique<IstreamInputStream>(in, bufferSize);
}

OutputStreamPtr memoryOutputStream(size_t chunkSize) { return std::make_unique<MemoryOutputStream>(chunkSize); }

std::vector<uint8_t> snapshot(const OutputStream& stream) {
    // Copies the bytes, so the result stays valid after the stream is gone. Flush the encoder
    // first, or the copy includes the unused rest of its last chunk.
    if (auto* memory = dynamic_cast<const MemoryOutputStream*>(&stream)) return memory->bytes();
    return {};
}

OutputStreamPtr ostreamOutputStream(std::ostream& out, size_t bufferSize) {
    return std::make_unique<OstreamOutputStream>(out, bufferSize);
}

}  // namespace avro
