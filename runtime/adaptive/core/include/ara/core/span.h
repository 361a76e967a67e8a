/*
 * Passes a run of elements around as pointer and count, with no copy and no ownership. The
 * constructors reduce arrays, std::array and containers to that pair, and the slicing methods
 * derive new pairs from it. The storage must outlive the view and stay in place: a vector that
 * reallocates leaves it dangling. No access or slice is bounds-checked, so ranges are the caller's
 * duty.
 */
#pragma once
// Non-owning view of a contiguous buffer (pointer, element count).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace ara::core {

template <typename T>
class Span {
public:
    using element_type = T;
    using value_type = std::remove_cv_t<T>;
    using index_type = std::size_t;
    using pointer = T*;
    using reference = T&;
    using iterator = T*;
    using const_iterator = const T*;

    constexpr Span() noexcept = default;
    constexpr Span(T* p, index_type count) noexcept : data_(p), size_(count) {}
    // Both pointers must belong to one array with last not before first; a negative distance would
    // wrap to a huge count.
    constexpr Span(T* first, T* last) noexcept : data_(first), size_(static_cast<index_type>(last - first)) {}
    template <std::size_t N>
    constexpr Span(T (&arr)[N]) noexcept : data_(arr), size_(N) {}
    template <typename U, std::size_t N>
    constexpr Span(std::array<U, N>& arr) noexcept : data_(arr.data()), size_(N) {}
    // Compiles only for a Span of const elements, as data() of a const array yields a const
    // pointer.
    template <typename U, std::size_t N>
    constexpr Span(const std::array<U, N>& arr) noexcept : data_(arr.data()), size_(N) {}
    // Any contiguous container with data() and size() (std::vector, std::string, ...).
    template <typename Container, typename = decltype(static_cast<T*>(std::declval<Container&>().data())),
              typename = decltype(std::declval<Container&>().size())>
    constexpr Span(Container& c) : data_(c.data()), size_(c.size()) {}

    constexpr T* data() const noexcept { return data_; }
    constexpr index_type size() const noexcept { return size_; }
    constexpr index_type size_bytes() const noexcept { return size_ * sizeof(T); }
    constexpr bool empty() const noexcept { return size_ == 0; }
    // A const Span still gives writable elements; use Span<const T> for read-only access.
    constexpr T& operator[](index_type i) const { return data_[i]; }
    constexpr T* begin() const noexcept { return data_; }
    constexpr T* end() const noexcept { return data_ + size_; }

    constexpr Span first(index_type count) const { return Span(data_, count); }
    // With size 5, last(2) starts at data_ + 3. The count must not exceed size().
    constexpr Span last(index_type count) const { return Span(data_ + size_ - count, count); }
    constexpr Span subspan(index_type offset, index_type count) const { return Span(data_ + offset, count); }

private:
    T* data_ = nullptr;
    index_type size_ = 0;
};

}  // namespace ara::core
