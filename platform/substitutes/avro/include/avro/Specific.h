#pragma once
// Typed encode and decode over the codec, for hand-written record codecs:
// specialise avro::codec_traits<T> with static encode(Encoder&, const T&)
// and decode(Decoder&, T&); the types below are provided.
//
//   avro::encode(*e, std::vector<std::string>{"a", "b"});
//   std::map<std::string, std::string> m; avro::decode(*d, m);
//
// Containers decode item by item (no reservation from a count read off the
// wire) and count as one nesting level each.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "avro/Decoder.h"
#include "avro/Encoder.h"

namespace avro {

template <typename T>
struct codec_traits;

template <typename T>
void encode(Encoder& e, const T& t) {
    codec_traits<T>::encode(e, t);
}

template <typename T>
void decode(Decoder& d, T& t) {
    codec_traits<T>::decode(d, t);
}

template <>
struct codec_traits<bool> {
    static void encode(Encoder& e, bool b) { e.encodeBool(b); }
    static void decode(Decoder& d, bool& b) { b = d.decodeBool(); }
};

template <>
struct codec_traits<int32_t> {
    static void encode(Encoder& e, int32_t i) { e.encodeInt(i); }
    static void decode(Decoder& d, int32_t& i) { i = d.decodeInt(); }
};

template <>
struct codec_traits<int64_t> {
    static void encode(Encoder& e, int64_t l) { e.encodeLong(l); }
    static void decode(Decoder& d, int64_t& l) { l = d.decodeLong(); }
};

template <>
struct codec_traits<float> {
    static void encode(Encoder& e, float f) { e.encodeFloat(f); }
    static void decode(Decoder& d, float& f) { f = d.decodeFloat(); }
};

template <>
struct codec_traits<double> {
    static void encode(Encoder& e, double v) { e.encodeDouble(v); }
    static void decode(Decoder& d, double& v) { v = d.decodeDouble(); }
};

template <>
struct codec_traits<std::string> {
    static void encode(Encoder& e, const std::string& s) { e.encodeString(s); }
    static void decode(Decoder& d, std::string& s) { d.decodeString(s); }
};

template <>
struct codec_traits<std::vector<uint8_t>> {
    static void encode(Encoder& e, const std::vector<uint8_t>& b) { e.encodeBytes(b); }
    static void decode(Decoder& d, std::vector<uint8_t>& b) { d.decodeBytes(b); }
};

// fixed(N)
template <size_t N>
struct codec_traits<std::array<uint8_t, N>> {
    static void encode(Encoder& e, const std::array<uint8_t, N>& f) { e.encodeFixed(f); }
    static void decode(Decoder& d, std::array<uint8_t, N>& f) { d.decodeFixed(f); }
};

// array: one block with every item, then the closing 0
template <typename T>
struct codec_traits<std::vector<T>> {
    static void encode(Encoder& e, const std::vector<T>& v) {
        e.arrayStart();
        if (!v.empty()) {
            e.setItemCount(v.size());
            for (const auto& item : v) {
                e.startItem();
                avro::encode(e, item);
            }
        }
        e.arrayEnd();
    }
    static void decode(Decoder& d, std::vector<T>& v) {
        NestingGuard guard(d);
        v.clear();
        for (size_t n = d.arrayStart(); n != 0; n = d.arrayNext()) {
            for (size_t i = 0; i < n; ++i) {
                T item{};
                avro::decode(d, item);
                v.push_back(std::move(item));
            }
        }
    }
};

// map of string keys: one block, then the closing 0; a repeated key keeps the last value
template <typename T>
struct codec_traits<std::map<std::string, T>> {
    static void encode(Encoder& e, const std::map<std::string, T>& m) {
        e.mapStart();
        if (!m.empty()) {
            e.setItemCount(m.size());
            for (const auto& [key, value] : m) {
                e.startItem();
                e.encodeString(key);
                avro::encode(e, value);
            }
        }
        e.mapEnd();
    }
    static void decode(Decoder& d, std::map<std::string, T>& m) {
        NestingGuard guard(d);
        m.clear();
        for (size_t n = d.mapStart(); n != 0; n = d.mapNext()) {
            for (size_t i = 0; i < n; ++i) {
                std::string key;
                d.decodeString(key);
                T value{};
                avro::decode(d, value);
                m[std::move(key)] = std::move(value);
            }
        }
    }
};

}  // namespace avro
