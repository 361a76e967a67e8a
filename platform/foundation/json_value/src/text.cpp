/*
 * Reads numbers and converts text for JSON without depending on the process's locale. Number
 * reading tries std::from_chars first and falls back to strtod_l only for values out of range. The
 * UTF-16 conversion does not fail on bad surrogates but replaces them.
 */
#include "foundation/json/detail/text.h"
#include "vy/internal/Utf8.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>

namespace foundation::json::detail {
namespace {

// strtod_l under the "C" locale; made once, never freed (used until exit).
locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string get_utf8_string(const char* begin, const char* end) {
    if (begin == nullptr || end <= begin) return std::string();
    return std::string(begin, end);
}

double string_to_double(const std::string& text) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    const auto r = std::from_chars(first, last, value);
    // Reaching the end matters as much as success: for "1x" from_chars reports 1 and stops at the
    // x, and the text must be refused.
    if (r.ec == std::errc() && r.ptr == last) return value;
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone out of range; strtod_l gives the
        // saturated one (infinity or a zero of the right sign).
        char* stop = nullptr;
        const double v = strtod_l(text.c_str(), &stop, cLocale());
        // The end is tested again here, so "1e400" gives infinity but "1e400x" falls through to
        // the throw.
        if (stop == text.c_str() + text.size()) return v;
    }
    throw std::invalid_argument("not a number: \"" + text + "\"");
}

std::string u16_to_u8(const std::u16string& units) {
    std::string out;
    // Three bytes per unit is the upper limit: a single unit needs at most three, and a pair needs
    // four for its two units.
    out.reserve(units.size() * 3);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            vy::internal::appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (isHigh(u) || isLow(u)) {
            vy::internal::appendUtf8(out, 0xFFFD);
        } else {
            vy::internal::appendUtf8(out, u);
        }
    }
    return out;
}

}  // namespace foundation::json::detail
