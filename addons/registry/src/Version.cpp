/*
 * Parses dotted version text into a list of integers and compares such lists number by number. The
 * rule lives in operator<, and the other five comparisons derive from it, so a change there
 * changes them all. Missing trailing parts count as zero: "1.2" equals "1.2.0", though their text
 * forms differ.
 */
#include "addOns/utils/Version.h"

#include <sstream>

#include "foundation/log/function_trace_scope.h"

namespace addOns::utils {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addOns::updates::Version");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

// An empty range counts as all zeros.
template <typename Iterator>
bool isAllZeros(Iterator begin, Iterator end) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    for (; begin != end; ++begin)
        if (*begin != 0) return false;
    return true;
}

}  // namespace

Version::Version(const std::string& text) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::istringstream in(text);
    char separator = '.';
    // Starting with a dot lets the first number in. Parsing stops quietly at whatever does not
    // fit: "1.2b3" gives 1 and 2, "1..2" gives 1, and empty text gives no numbers.
    while (separator == '.') {
        int number = 0;
        if (!(in >> number)) break;
        numbers_.push_back(number);
        if (!(in >> separator)) break;
    }
}

Version::operator std::string() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::string out;
    for (std::size_t i = 0; i < numbers_.size(); ++i) {
        if (i != 0) out += '.';
        out += std::to_string(numbers_[i]);
    }
    return out;
}

bool Version::operator<(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::size_t common = std::min(numbers_.size(), other.numbers_.size());
    for (std::size_t i = 0; i < common; ++i)
        if (numbers_[i] != other.numbers_[i]) return numbers_[i] < other.numbers_[i];
    // With equal leading numbers, a list that is as long or longer cannot be the smaller one.
    if (numbers_.size() >= other.numbers_.size()) return false;
    // "1.2" is less than "1.2.1" because the tail holds a 1, but not less than "1.2.0".
    return !isAllZeros(other.numbers_.begin() + static_cast<std::ptrdiff_t>(common), other.numbers_.end());
}

bool Version::operator==(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return !(*this < other) && !(other < *this);
}

bool Version::operator>(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return other < *this;
}

bool Version::operator<=(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return !(*this > other);
}

bool Version::operator>=(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return !(*this < other);
}

bool Version::operator!=(const Version& other) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return !(*this == other);
}

}  // namespace addOns::utils
