#pragma once
// Identifiers of engine instances. v1::ID is the legacy form, a 64-bit
// number drawn from a process-wide counter; v2::ID is a random 128-bit
// value. Both print as text, parse that text back, and give the LDAP filter
// that finds a service by its "qelid" property.
//
//     auto id = foundation::id::v2::ID::createUnique();
//     context.GetServiceReferences(id.toLdapFilterString());

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace foundation::id {

namespace v1 {

class ID {
public:
    // The invalid identifier.
    ID() = default;

    // The counter's value before an atomic increment; the first call of a
    // process gives 100. Distinct across threads.
    static ID createUnique();
    // Decimal digits only (leading zeros allowed) that fit in 64 bits; "0"
    // gives the invalid identifier. Throws std::invalid_argument otherwise.
    static ID deserialize(std::string_view text);

    [[nodiscard]] bool isValid() const { return valid_; }
    // The value when valid, else 0.
    [[nodiscard]] std::size_t hash() const;
    // The value in decimal; "0" when invalid.
    [[nodiscard]] std::string toString() const;
    // "(qelid=<text>)"; throws std::invalid_argument when invalid.
    [[nodiscard]] std::string toLdapFilterString() const;
    // Only for moving stored legacy values to the current form.
    [[nodiscard]] std::optional<std::uint64_t> migrationOnlyLegacyValue() const;

    friend bool operator==(const ID& a, const ID& b) { return a.valid_ == b.valid_ && a.value_ == b.value_; }
    friend bool operator!=(const ID& a, const ID& b) { return !(a == b); }

private:
    explicit ID(std::uint64_t value) : value_(value), valid_(value != 0) {}
    std::uint64_t value_ = 0;
    bool valid_ = false;
};

std::size_t hash_value(const ID& id);
std::string to_string(const ID& id);
std::ostream& operator<<(std::ostream& os, const ID& id);

}  // namespace v1

namespace v2 {

class ID {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The invalid identifier.
    ID() = default;
    // A valid identifier holding exactly these bytes.
    explicit ID(const Bytes& bytes) : bytes_(bytes), valid_(true) {}

    // A random version-4 UUID from getrandom, never the reserved value.
    // Throws boost::uuids::entropy_error ("getrandom", errno) when the
    // random source fails other than by an interruption.
    static ID createUnique();
    // 48 digits, three per byte, each group at most 255; the empty text
    // gives the invalid identifier. Throws std::invalid_argument otherwise.
    static ID deserialize(std::string_view text);

    [[nodiscard]] bool isValid() const { return valid_; }
    [[nodiscard]] const Bytes& bytes() const { return bytes_; }
    // hash_range over the bytes when valid, else 0.
    [[nodiscard]] std::size_t hash() const;
    // 48 digits when valid; the empty text when not.
    [[nodiscard]] std::string toString() const;
    // "(qelid=<text>)"; throws std::invalid_argument when invalid.
    [[nodiscard]] std::string toLdapFilterString() const;

    friend bool operator==(const ID& a, const ID& b) {
        return a.valid_ == b.valid_ && (!a.valid_ || a.bytes_ == b.bytes_);
    }
    friend bool operator!=(const ID& a, const ID& b) { return !(a == b); }

private:
    Bytes bytes_{};
    bool valid_ = false;
};

std::size_t hash_value(const ID& id);
std::string to_string(const ID& id);
std::ostream& operator<<(std::ostream& os, const ID& id);

}  // namespace v2

}  // namespace foundation::id

template <>
struct std::hash<foundation::id::v1::ID> {
    std::size_t operator()(const foundation::id::v1::ID& id) const { return id.hash(); }
};

template <>
struct std::hash<foundation::id::v2::ID> {
    std::size_t operator()(const foundation::id::v2::ID& id) const { return id.hash(); }
};
