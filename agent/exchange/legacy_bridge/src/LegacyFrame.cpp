/*
 * Builds and takes apart a legacy datagram: a marker copied in host byte order, an Avro binary
 * record of the header, then the raw payload. encodeFrame writes the three parts in that order. A
 * reader takes the marker off with readMarker first and hands what follows to decodeFrameHeader,
 * whose result is the payload's offset from the start of the record.
 */
#include "LegacyFrame.h"

#include <cstring>

#include "avro/Decoder.h"
#include "avro/Encoder.h"
#include "avro/Stream.h"

namespace agent::legacyclientsupport {

bool readMarker(const std::uint8_t* data, std::size_t size, std::uint32_t& marker) {
    if (size < sizeof marker) return false;
    std::memcpy(&marker, data, sizeof marker);
    return true;
}

void appendMarker(core::transport::Message& message, std::uint32_t marker) {
    std::uint8_t bytes[sizeof marker];
    std::memcpy(bytes, &marker, sizeof marker);
    message.append(bytes, sizeof bytes);
}

std::size_t decodeFrameHeader(const std::uint8_t* data, std::size_t size, LegacyFrameHeader& header) {
    auto in = avro::memoryInputStream(data, size);
    auto decoder = avro::binaryDecoder();
    decoder->init(*in);
    // Avro writes no field names, so the order here must stay that of encodeFrame.
    decoder->decodeString(header.service);
    decoder->decodeFixed(header.uuid);
    header.flag = decoder->decodeBool();
    // What the decoder read, not the header encoded again: a varint written
    // longer than needed must not shift the payload.
    decoder->drain();
    return in->byteCount();
}

core::transport::Message encodeFrame(const LegacyFrameHeader& header, const std::uint8_t* payload, std::size_t size) {
    auto out = avro::memoryOutputStream();
    auto encoder = avro::binaryEncoder();
    encoder->init(*out);
    encoder->encodeString(header.service);
    encoder->encodeFixed(header.uuid);
    encoder->encodeBool(header.flag);
    // The encoder buffers its output; a snapshot taken before the flush could miss the record's
    // end.
    encoder->flush();
    auto record = avro::snapshot(*out);
    core::transport::Message frame;
    appendMarker(frame, frameMarker);
    frame.append(record.data(), record.size());
    frame.append(payload, size);
    return frame;
}

}  // namespace agent::legacyclientsupport
