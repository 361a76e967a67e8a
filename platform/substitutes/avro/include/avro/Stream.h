#pragma once
// Byte streams under the Avro encoder and decoder, in chunks.
//
//   std::istringstream in(bytes);
//   auto stream = avro::istreamInputStream(in, 8192);
//   auto decoder = avro::binaryDecoder();
//   decoder->init(*stream);
//
// An input stream hands out chunks with next(); backup(n) gives back the
// last n bytes of the last chunk. remaining() is the number of bytes left when
// the stream knows it (memory), nullopt when it does not (std::istream): the
// decoder checks lengths and counts against it before allocating, and reads
// streams of unknown size in bounded steps.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

namespace avro {

class InputStream {
public:
    virtual ~InputStream() = default;
    // The next chunk; false at the end of the data (data and len untouched).
    virtual bool next(const uint8_t** data, size_t* len) = 0;
    // Returns the last len bytes of the last chunk to the stream.
    virtual void backup(size_t len) = 0;
    // Bytes left, when known.
    virtual std::optional<size_t> remaining() const = 0;
    // Bytes handed out so far (backups subtracted).
    virtual size_t byteCount() const = 0;
};

class OutputStream {
public:
    virtual ~OutputStream() = default;
    // A writable chunk; the caller fills it and gives back what it did not use.
    virtual bool next(uint8_t** data, size_t* len) = 0;
    virtual void backup(size_t len) = 0;
    // Pushes buffered bytes down to the layer below (for std::ostream: writes and flushes it).
    virtual void flush() = 0;
    virtual size_t byteCount() const = 0;
};

using InputStreamPtr = std::unique_ptr<InputStream>;
using OutputStreamPtr = std::unique_ptr<OutputStream>;

// Reads [data, data + len), which must outlive the stream.
InputStreamPtr memoryInputStream(const uint8_t* data, size_t len);
// Reads a std::istream through a buffer of bufferSize bytes (at least 1).
InputStreamPtr istreamInputStream(std::istream& in, size_t bufferSize = 8192);

// Collects everything written in memory; snapshot() copies it out.
OutputStreamPtr memoryOutputStream(size_t chunkSize = 4096);
// The bytes written so far to a stream made by memoryOutputStream (empty for any other).
std::vector<uint8_t> snapshot(const OutputStream& stream);
// Writes to a std::ostream through a buffer of bufferSize bytes; flush() writes it out.
// A failed write raises avro::Exception.
OutputStreamPtr ostreamOutputStream(std::ostream& out, size_t bufferSize = 8192);

}  // namespace avro
