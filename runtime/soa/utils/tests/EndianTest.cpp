/*
 * Compares EndianHelper with a separate look at host memory and with a table of expected
 * reversals. The last test relies on reversal being its own inverse.
 */
#include <vy/soa/utils/EndianHelper.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using vy::soa::utils::EndianHelper;

TEST(EndianHelper, ReportsTheHostByteOrder) {
    const std::uint32_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    // The number 1 keeps its only nonzero byte first on a little-endian host and last on a
    // big-endian one.
    const bool big = first == 0;
    EXPECT_EQ(EndianHelper::IsBigEndian(), big);
    EXPECT_EQ(EndianHelper::GetEndianness(), big ? 'b' : 'l');
#if defined(__x86_64__) || defined(__aarch64__)
    // A fixed expectation, so that on these targets the test does not rest on its own probe alone.
    EXPECT_EQ(EndianHelper::GetEndianness(), 'l');
#endif
}

struct ReverseCase {
    std::string in;
    std::size_t itemSize;
    std::string out;
};

TEST(EndianHelper, ReversesWholeItemsInPlaceAndLeavesTheTail) {
    // The explicit length fits the other inputs, some of which hold a zero byte.
    const std::string six("\x01\x02\x03\x04\x05\x06", 6);
    const std::vector<ReverseCase> cases = {
        {six, 4, std::string("\x04\x03\x02\x01\x05\x06", 6)},
        {six, 2, std::string("\x02\x01\x04\x03\x06\x05", 6)},
        {six, 3, std::string("\x03\x02\x01\x06\x05\x04", 6)},  // odd size: middle byte stays
        {six, 6, std::string("\x06\x05\x04\x03\x02\x01", 6)},
        {six, 1, six},
        {six, 0, six},
        {six, 7, six},  // no whole item
        {std::string("\x01\x02\x03\x04\x05", 5), 2, std::string("\x02\x01\x04\x03\x05", 5)},
        {"", 4, ""},
        {std::string("\x00\x01", 2), 2, std::string("\x01\x00", 2)},
    };
    for (const auto& c : cases) {
        // The helper changes its argument, so it works on a copy and the case stays intact.
        std::string s = c.in;
        EndianHelper::ReverseStrAtTypeByteSize(s, c.itemSize);
        EXPECT_EQ(s, c.out) << "size " << c.in.size() << ", item size " << c.itemSize;
    }
}

TEST(EndianHelper, ReversingTwiceRestoresTheText) {
    // Nine bytes leave a tail of one byte for item sizes 2, 4 and 8, so the untouched tail is
    // checked too.
    const std::string original("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9);
    for (std::size_t k : {2u, 4u, 8u}) {
        std::string s = original;
        EndianHelper::ReverseStrAtTypeByteSize(s, k);
        EndianHelper::ReverseStrAtTypeByteSize(s, k);
        EXPECT_EQ(s, original) << "item size " << k;
    }
}

}  // namespace
