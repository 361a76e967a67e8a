#pragma once
// Building blocks of the storage message set: the 16-byte identifier, the
// unions' type-erased holder, range-checked enumerations and the codec of
// records that list their fields.

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "avro/Exception.h"
#include "avro/Specific.h"

namespace agent::persistentstorage::messages {

// A stream, reservation or custom-root id in its canonical byte order.
using uuid = std::array<std::uint8_t, 16>;

// Branch index and value of a generated union. get() of a branch other
// than the held one throws avro::Exception "Invalid type for union <name>".
class UnionHolder {
public:
    std::size_t idx() const { return idx_; }

protected:
    template <typename T>
    UnionHolder(std::size_t idx, T value) : idx_(idx), value_(std::move(value)) {}

    template <typename T>
    const T& get(std::size_t idx, const char* unionName) const {
        if (idx_ != idx) throw avro::Exception(std::string("Invalid type for union ") + unionName);
        return std::any_cast<const T&>(value_);
    }
    template <typename T>
    void set(std::size_t idx, T value) {
        value_ = std::move(value);
        idx_ = idx;
    }

private:
    std::size_t idx_;
    std::any value_;
};

// Enumerations travel as their index; a value outside [0, Count) is refused
// both ways with "enum value <n> is out of bound for <name> and cannot be
// encoded" / "... decoded".
template <typename E, std::size_t Count>
struct EnumCodec {
    static void encode(avro::Encoder& e, E v, const char* name) {
        auto n = static_cast<std::size_t>(v);
        if (n >= Count) throw avro::Exception(text(n, name, "encoded"));
        e.encodeEnum(n);
    }
    static void decode(avro::Decoder& d, E& v, const char* name) {
        std::size_t n = d.decodeEnum();
        if (n >= Count) throw avro::Exception(text(n, name, "decoded"));
        v = static_cast<E>(n);
    }
    static std::string text(std::size_t n, const char* name, const char* how) {
        return "enum value " + std::to_string(n) + " is out of bound for " + name + " and cannot be " + how;
    }
};

}  // namespace agent::persistentstorage::messages

// Codec of a record whose type lists its fields in declared order through
// a static fields(record, visitor).
#define VY_STORE_RECORD_CODEC(T)                                      \
    template <>                                                       \
    struct avro::codec_traits<T> {                                    \
        static void encode(Encoder& e, const T& v) {                  \
            T::fields(v, [&](const auto& m) { avro::encode(e, m); }); \
        }                                                             \
        static void decode(Decoder& d, T& v) {                        \
            T::fields(v, [&](auto& m) { avro::decode(d, m); });       \
        }                                                             \
    }

// Codec of an enumeration with Count symbols, named in its range texts.
#define VY_STORE_ENUM_CODEC(E, Count, Name)                                  \
    template <>                                                              \
    struct avro::codec_traits<E> {                                           \
        using C = ::agent::persistentstorage::messages::EnumCodec<E, Count>; \
        static void encode(Encoder& e, E v) { C::encode(e, v, Name); }       \
        static void decode(Decoder& d, E& v) { C::decode(d, v, Name); }      \
    }
