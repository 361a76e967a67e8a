/*
 * Lets a function take text from a literal, a pointer with a length, a std::string or a standard
 * view as one pair, without copying. Comparison and output go through std::basic_string_view, so
 * the length rules and embedded nulls count like other characters. The viewed text must outlive
 * the view, and nothing promises a terminator after it, so data() alone is not a C string.
 */
#pragma once
// Non-owning view of characters: how keys, file names and paths enter the
// adaptive bindings. Pointer first, then length.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace ara::core {

template <typename CharT, typename Traits = std::char_traits<CharT>>
class BasicStringView {
public:
    using traits_type = Traits;
    using value_type = CharT;
    using pointer = const CharT*;
    using const_pointer = const CharT*;
    using reference = const CharT&;
    using const_reference = const CharT&;
    using const_iterator = const CharT*;
    using iterator = const_iterator;
    using size_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;

    static constexpr size_type npos = static_cast<size_type>(-1);

    constexpr BasicStringView() noexcept = default;
    // Takes the count as given and looks for no terminator: ("abc", 2) views "ab".
    constexpr BasicStringView(const CharT* p, size_type count) noexcept : data_(p), size_(count) {}
    // A null pointer gives the empty view rather than undefined behaviour.
    constexpr BasicStringView(const CharT* p) noexcept : data_(p), size_(p ? Traits::length(p) : 0) {}
    // A temporary string lives until the end of the full expression: long enough for a call
    // argument, too short for a view that is kept.
    template <typename Alloc>
    BasicStringView(const std::basic_string<CharT, Traits, Alloc>& s) noexcept : data_(s.data()), size_(s.size()) {}
    constexpr BasicStringView(std::basic_string_view<CharT, Traits> s) noexcept : data_(s.data()), size_(s.size()) {}

    constexpr const_iterator begin() const noexcept { return data_; }
    constexpr const_iterator end() const noexcept { return data_ + size_; }
    constexpr const_iterator cbegin() const noexcept { return begin(); }
    constexpr const_iterator cend() const noexcept { return end(); }

    // Unchecked: pos must be below size(), and reading at size() need not find a null.
    constexpr const_reference operator[](size_type pos) const { return data_[pos]; }
    constexpr const_pointer data() const noexcept { return data_; }
    constexpr size_type size() const noexcept { return size_; }
    constexpr size_type length() const noexcept { return size_; }
    constexpr bool empty() const noexcept { return size_ == 0; }

    constexpr operator std::basic_string_view<CharT, Traits>() const noexcept {
        // The braces reject an implicit narrowing, which this would be where std::size_t has fewer
        // than 64 bits.
        return {data_, static_cast<std::size_t>(size_)};
    }
    // Explicit, as it copies the characters; the standard view above converts silently because it
    // copies none.
    explicit operator std::basic_string<CharT, Traits>() const {
        return std::basic_string<CharT, Traits>(data_, static_cast<std::size_t>(size_));
    }

    // Negative, zero or positive, as in the standard view; a prefix sorts first, so "ab" comes
    // before "abc".
    constexpr int compare(BasicStringView other) const noexcept {
        return std::basic_string_view<CharT, Traits>(*this).compare(std::basic_string_view<CharT, Traits>(other));
    }

private:
    const CharT* data_ = nullptr;
    size_type size_ = 0;
};

// Both arguments must already be BasicStringView for the template to be deduced, so wrap a
// literal: v == StringView("abc").
template <typename C, typename T>
constexpr bool operator==(BasicStringView<C, T> a, BasicStringView<C, T> b) noexcept {
    return a.compare(b) == 0;
}
template <typename C, typename T>
constexpr bool operator!=(BasicStringView<C, T> a, BasicStringView<C, T> b) noexcept {
    return a.compare(b) != 0;
}
template <typename C, typename T>
constexpr bool operator<(BasicStringView<C, T> a, BasicStringView<C, T> b) noexcept {
    return a.compare(b) < 0;
}
template <typename C, typename T>
std::basic_ostream<C, T>& operator<<(std::basic_ostream<C, T>& os, BasicStringView<C, T> v) {
    return os << std::basic_string_view<C, T>(v);
}

using StringView = BasicStringView<char>;

}  // namespace ara::core
