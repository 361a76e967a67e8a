/*
 * Creates, parses and prints two kinds of identifier: v1 wraps a counter value written in decimal,
 * v2 wraps 16 bytes written as three digits each. In both, toString and deserialize are inverses,
 * also for the invalid identifier, which prints as "0" in v1 and as the empty text in v2. Parsing
 * errors of both kinds end in improperValue, and both filters are built by ldapFilter. The v1
 * counter is the only state shared between calls.
 */
#include "foundation/id/ID.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <sys/random.h>

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/entropy_error.hpp>

namespace foundation::id {

namespace {

[[noreturn]] void improperValue() {
    throw std::invalid_argument("foundation::id: improper value passed to deserialize");
}

std::string ldapFilter(bool valid, const std::string& text) {
    if (!valid) {
        throw std::invalid_argument("invalid ID cannot be converted to LDAP filter string");
    }
    // Both callers pass text made of digits only, so nothing in it needs escaping for the filter
    // syntax.
    return "(qelid=" + text + ")";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

namespace v1 {

namespace {
std::atomic<std::uint64_t>& counter() {
    static std::atomic<std::uint64_t> next{100};
    return next;
}
}  // namespace

ID ID::createUnique() { return ID(counter().fetch_add(1)); }

ID ID::deserialize(std::string_view text) {
    // Without this check the loop would not run and the empty text would pass as the value 0.
    if (text.empty()) {
        improperValue();
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (!isDigit(c)) {
            improperValue();
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never overflows. With 1844674407370955161 read so
        // far, a next digit 5 gives exactly the maximum and passes; for 6 the bound drops to
        // 1844674407370955160 and the text is rejected.
        if (value > (max - digit) / 10) {
            improperValue();
        }
        value = value * 10 + digit;
    }
    // The constructor turns 0 into the invalid identifier, so "000" equals ID().
    return ID(value);
}

std::size_t ID::hash() const { return valid_ ? static_cast<std::size_t>(value_) : 0; }

std::string ID::toString() const { return valid_ ? std::to_string(value_) : "0"; }

std::string ID::toLdapFilterString() const { return ldapFilter(valid_, toString()); }

std::optional<std::uint64_t> ID::migrationOnlyLegacyValue() const {
    if (!valid_) {
        return std::nullopt;
    }
    return value_;
}

std::size_t hash_value(const ID& id) { return id.hash(); }
std::string to_string(const ID& id) { return id.toString(); }
std::ostream& operator<<(std::ostream& os, const ID& id) { return os << id.toString(); }

}  // namespace v1

namespace v2 {

namespace {

constexpr std::size_t textLength = 48;

// "BlessedQelId" followed by 0, 0, 0, 1: kept out of the random range so that
// it can name a well-known instance.
constexpr ID::Bytes reservedValue{'B', 'l', 'e', 's', 's', 'e', 'd', 'Q', 'e', 'l', 'I', 'd', 0, 0, 0, 1};

void fillRandom(ID::Bytes& bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked for, so each round requests only the rest:
        // after 10 bytes, the next call asks for 6. An interrupted call adds nothing and is
        // repeated.
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw boost::uuids::entropy_error(errno, "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace

ID ID::createUnique() {
    Bytes bytes;
    do {
        fillRandom(bytes);
        // Sets the version to 4 in the high half of byte 6 and the variant to binary 10 in the top
        // of byte 8: 0xAB becomes 0x4B, and 0xFF becomes 0xBF. The comparison below then sees the
        // bytes exactly as they would be returned.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    } while (bytes == reservedValue);
    return ID(bytes);
}

ID ID::deserialize(std::string_view text) {
    if (text.empty()) {
        return ID();
    }
    // The fixed length guarantees a full group of three for each byte below. Version bits are not
    // checked, so any 48 digits with groups up to 255 parse.
    if (text.size() != textLength) {
        improperValue();
    }
    Bytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned value = 0;
        for (char c : text.substr(i * 3, 3)) {
            if (!isDigit(c)) {
                improperValue();
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) {
            improperValue();
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return ID(bytes);
}

// Invalid identifiers compare equal whatever their bytes, so they must share one hash.
std::size_t ID::hash() const { return valid_ ? boost::hash_range(bytes_.begin(), bytes_.end()) : 0; }

std::string ID::toString() const {
    if (!valid_) {
        return {};
    }
    std::string text(textLength, '0');
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        const unsigned b = bytes_[i];
        // Leading zeros keep each group three digits wide, as deserialize expects: 7 becomes
        // "007", and 203 gives 2, then 20 % 10 = 0, then 3.
        text[i * 3] = static_cast<char>('0' + b / 100);
        text[i * 3 + 1] = static_cast<char>('0' + b / 10 % 10);
        text[i * 3 + 2] = static_cast<char>('0' + b % 10);
    }
    return text;
}

std::string ID::toLdapFilterString() const { return ldapFilter(valid_, toString()); }

// boost::hash finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ID.
std::size_t hash_value(const ID& id) { return id.hash(); }
std::string to_string(const ID& id) { return id.toString(); }
std::ostream& operator<<(std::ostream& os, const ID& id) { return os << id.toString(); }

}  // namespace v2

}  // namespace foundation::id
