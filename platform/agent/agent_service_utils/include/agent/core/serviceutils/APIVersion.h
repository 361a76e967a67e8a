#pragma once
// The API version a service publishes and a client asks for.
//
// Ordering: by major, then minor. A version made from a major alone (no
// minor) sorts below every version of that major that has a minor and above
// every version of a lower major; so APIVersion(1) < APIVersion(1, 0) and
// APIVersion(1) != APIVersion(1, 0). Two versions from the same major alone
// are equal. Text form: "1" or "1.2".

#include <cstdint>
#include <optional>
#include <ostream>

namespace agent::core::serviceutils {

class APIVersion {
public:
    APIVersion() : APIVersion(0) {}
    explicit APIVersion(std::uint32_t major) : major_(major) {}
    APIVersion(std::uint32_t major, std::uint32_t minor) : major_(major), minor_(minor) {}

    std::uint32_t getMajor() const { return major_; }
    std::optional<std::uint32_t> getMinor() const { return minor_; }

    friend bool operator==(const APIVersion& a, const APIVersion& b) {
        return a.major_ == b.major_ && a.minor_ == b.minor_;
    }
    friend bool operator!=(const APIVersion& a, const APIVersion& b) { return !(a == b); }
    friend bool operator<(const APIVersion& a, const APIVersion& b) {
        if (a.major_ != b.major_) return a.major_ < b.major_;
        // an absent minor sorts first (std::optional's own order)
        return a.minor_ < b.minor_;
    }
    friend bool operator>(const APIVersion& a, const APIVersion& b) { return b < a; }
    friend bool operator<=(const APIVersion& a, const APIVersion& b) { return !(b < a); }
    friend bool operator>=(const APIVersion& a, const APIVersion& b) { return !(a < b); }
    friend std::ostream& operator<<(std::ostream& os, const APIVersion& v) {
        os << v.major_;
        if (v.minor_) os << '.' << *v.minor_;
        return os;
    }

private:
    std::uint32_t major_;
    std::optional<std::uint32_t> minor_;
};

}  // namespace agent::core::serviceutils
