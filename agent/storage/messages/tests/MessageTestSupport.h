/*
 * Turns values into Avro binary and back, and bytes into hex text and back, so that tests can
 * compare encodings as readable strings. A value goes through encodeToBytes and then hex; unhex
 * followed by decodeFromBytes leads the other way. The helpers share no state.
 */
#pragma once
// Encoding and decoding helpers of the message-set tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "agent/persistentstorage/messages/PersistentStorageServiceRequest.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceResponse.h"
#include "avro/Specific.h"

namespace agent::persistentstorage::messages::test {

template <typename T>
std::vector<std::uint8_t> encodeToBytes(const T& value) {
    // Chunks of 7 bytes make longer encodings cross chunk borders. The flush below hands the
    // unused rest of the last chunk back, so that snapshot sees exactly the bytes written.
    auto out = avro::memoryOutputStream(7);
    auto e = avro::binaryEncoder();
    e->init(*out);
    avro::encode(*e, value);
    e->flush();
    return avro::snapshot(*out);
}

template <typename T>
T decodeFromBytes(const std::vector<std::uint8_t>& bytes) {
    auto in = avro::memoryInputStream(bytes.data(), bytes.size());
    auto d = avro::binaryDecoder();
    d->init(*in);
    T value{};
    avro::decode(*d, value);
    return value;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Takes whole pairs, so an odd last digit is dropped: "00ff7f" gives 0, 255, 127.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline uuid sampleId(std::uint8_t first) {
    uuid id;
    // The cast wraps past 255; 0xf0 just fits 16 bytes, f0 to ff.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

// The exception text of f, or "" when it does not throw avro::Exception.
inline std::string avroError(const std::function<void()>& f) {
    // Exceptions of other types pass through to the caller.
    try {
        f();
    } catch (const avro::Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace agent::persistentstorage::messages::test
