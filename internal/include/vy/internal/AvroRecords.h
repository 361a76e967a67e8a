#pragma once
// Building blocks of the agent message sets written as Avro binary records
// (the storage messages, the legacy directory records): unions by branch
// index, records that list their fields, enumerations with a bound.
//
//   inline constexpr char itemName[] = "_Request_json_Union__0__";
//   class Item : public vy::internal::avro_records::Union<itemName, Open, Close> { ... };
//   VY_AVRO_UNION_CODEC(Item);
//   VY_AVRO_RECORD_CODEC(Open);   // Open has a static fields(record, visitor)
//   VY_AVRO_ENUM_CODEC(Status, 2, "ns::Status");
//
// What each refuses, as avro::Exception (a std::runtime_error):
// - get<I>() of a union holding another branch: "Invalid type for union <name>";
// - a decoded union index past the last branch: "Union index too big";
// - an enumeration value outside [0, Count), either way: "enum value <n> is
//   out of bound for <name> and cannot be encoded" (or "... decoded").
// Fields travel in declared order, without names. Users link the avro codec.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "avro/Exception.h"
#include "avro/Specific.h"

namespace vy::internal::avro_records {

// One branch of Branches...; a default union holds branch 0, default-made.
template <const char* Name, typename... Branches>
class Union {
public:
    static constexpr const char* name = Name;
    static constexpr std::size_t lastBranch = sizeof...(Branches) - 1;

    std::size_t idx() const { return value_.index(); }

    template <std::size_t I>
    const auto& get() const {
        if (value_.index() != I) throw avro::Exception(std::string("Invalid type for union ") + Name);
        return std::get<I>(value_);
    }
    template <std::size_t I, typename T>
    void set(T value) {
        value_.template emplace<I>(std::move(value));
    }
    const std::variant<Branches...>& variant() const { return value_; }

private:
    std::variant<Branches...> value_;
};

// A record whose type lists its fields through a static fields(record, visitor).
template <typename T>
struct RecordCodec {
    static void encode(avro::Encoder& e, const T& t) {
        T::fields(t, [&](const auto& field) { avro::encode(e, field); });
    }
    static void decode(avro::Decoder& d, T& t) {
        T::fields(t, [&](auto& field) { avro::decode(d, field); });
    }
};

template <typename U, std::size_t I>
void decodeBranch(avro::Decoder& d, U& u) {
    std::variant_alternative_t<I, std::decay_t<decltype(u.variant())>> value{};
    avro::decode(d, value);
    u.template set<I>(std::move(value));
}

template <typename U, std::size_t... I>
void decodeBranchAt(avro::Decoder& d, U& u, std::size_t idx, std::index_sequence<I...>) {
    ((idx == I ? decodeBranch<U, I>(d, u) : void()), ...);
}

// The branch index, then the branch's value.
template <typename U>
struct UnionCodec {
    static void encode(avro::Encoder& e, const U& u) {
        e.encodeUnionIndex(u.idx());
        std::visit([&](const auto& value) { avro::encode(e, value); }, u.variant());
    }
    static void decode(avro::Decoder& d, U& u) {
        avro::NestingGuard guard(d);
        const std::size_t idx = d.decodeUnionIndex();
        if (idx > U::lastBranch) throw avro::Exception("Union index too big");
        decodeBranchAt(d, u, idx, std::make_index_sequence<U::lastBranch + 1>{});
    }
};

// An enumeration of Count symbols travelling as its index.
template <typename E, std::size_t Count, const char* Name>
struct EnumCodec {
    static void encode(avro::Encoder& e, E value) {
        const auto n = static_cast<std::size_t>(value);
        if (n >= Count) throw avro::Exception(outOfBound(n, "encoded"));
        e.encodeEnum(n);
    }
    static void decode(avro::Decoder& d, E& value) {
        const std::size_t n = d.decodeEnum();
        if (n >= Count) throw avro::Exception(outOfBound(n, "decoded"));
        value = static_cast<E>(n);
    }
    static std::string outOfBound(std::size_t n, const char* how) {
        return "enum value " + std::to_string(n) + " is out of bound for " + Name + " and cannot be " + how;
    }
};

}  // namespace vy::internal::avro_records

// The null branch of an optional value.
template <>
struct avro::codec_traits<std::monostate> {
    static void encode(Encoder&, const std::monostate&) {}
    static void decode(Decoder&, std::monostate&) {}
};

#define VY_AVRO_RECORD_CODEC(T) \
    template <>                 \
    struct avro::codec_traits<T> : ::vy::internal::avro_records::RecordCodec<T> {}

#define VY_AVRO_UNION_CODEC(U) \
    template <>                \
    struct avro::codec_traits<U> : ::vy::internal::avro_records::UnionCodec<U> {}

// Name is the enumeration's name in its range texts (a string literal).
#define VY_AVRO_ENUM_CODEC(E, Count, Name)                                 \
    template <>                                                            \
    struct avro::codec_traits<E> {                                         \
        static constexpr char name[] = Name;                               \
        using C = ::vy::internal::avro_records::EnumCodec<E, Count, name>; \
        static void encode(Encoder& e, E v) { C::encode(e, v); }           \
        static void decode(Decoder& d, E& v) { C::decode(d, v); }          \
    }
