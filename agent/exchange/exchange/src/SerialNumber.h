#pragma once
// Order of nanomsg ids, which wrap: the socket delivers 31-bit ids, so ids
// are compared by serial-number arithmetic over that space. a comes before b
// when b is less than half the space ahead of a; an id exactly half away is
// neither before nor after.
//
//   serialLess(0x7ffffffe, 3)   // true: 3 follows after the wrap
//   serialLess(5, 9)            // true, as plain numbers

#include <cstdint>

namespace agent::nanomsgexchange {

constexpr std::uint32_t nanoMsgIDMask = 0x7fffffffu;
constexpr std::uint32_t nanoMsgIDHalf = 0x40000000u;

// (b - a) in the id space.
constexpr std::uint32_t serialDistance(std::uint32_t a, std::uint32_t b) { return (b - a) & nanoMsgIDMask; }

constexpr bool serialLess(std::uint32_t a, std::uint32_t b) {
    const std::uint32_t d = serialDistance(a, b);
    return d != 0 && d < nanoMsgIDHalf;
}

constexpr bool serialGreater(std::uint32_t a, std::uint32_t b) { return serialLess(b, a); }

}  // namespace agent::nanomsgexchange
