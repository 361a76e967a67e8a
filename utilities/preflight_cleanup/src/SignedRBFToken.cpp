/*
 * Reads the token file under a size limit and cuts a token into its two parts. The reader asks for
 * the file's size first and then bounds the read itself as well, so neither check relies on the
 * other. The parser works on bytes already in memory: header fields first, then lengths that must
 * account for the whole input.
 */
#include "remove_before_flight/SignedRBFToken.h"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "fl/filesystem/path.h"

namespace remove_before_flight {

namespace {

namespace stdfs = std::filesystem;

constexpr std::size_t maxFileSize = 65536;
// Magic 4, version 2, two lengths of 4 each and reserved 4 make 18 bytes.
constexpr std::size_t headerSize = 18;

// The caller must have checked that the bytes exist, and width may be at most 4. The bytes 2c 01
// give 0x2c + (1 << 8) = 300.
std::uint32_t littleEndian(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= static_cast<std::uint32_t>(bytes[offset + i]) << (8 * i);
    }
    return value;
}

// One byte more than the limit, so that a file that grew after its size was
// asked is seen as too large instead of being read without bound.
std::vector<std::uint8_t> readBounded(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    // Only real read errors throw. A file shorter than the buffer sets eofbit and failbit, which
    // is the normal case here.
    in.exceptions(std::ios::badbit);
    std::vector<std::uint8_t> content(maxFileSize + 1);
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(content.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > maxFileSize) {
        return {};
    }
    content.resize(got);
    return content;
}

}  // namespace

std::vector<std::uint8_t> readInstalledSignedRBFFile() {
    const stdfs::path path = stdfs::path(fl::filesystem::get_install_path().string()) / "REMOVE_BEFORE_FLIGHT";
    // This form of status() throws when the path cannot be examined, but reports a missing file as
    // a plain result.
    if (!stdfs::exists(stdfs::status(path))) {
        return {};
    }
    std::error_code ec;
    // With an error code a folder of this name ends in the empty result instead of an exception.
    const auto size = stdfs::file_size(path, ec);
    if (ec || size > maxFileSize) {
        return {};
    }
    return readBounded(path);
}

std::optional<SignedRBFToken> deserializeSignedRBFToken(const std::vector<std::uint8_t>& bytes) {
    // The size test has to come first, since the others read fixed offsets up to byte 17.
    if (bytes.size() < headerSize || std::memcmp(bytes.data(), "QVRB", 4) != 0 || littleEndian(bytes, 4, 2) != 1 ||
        littleEndian(bytes, 14, 4) != 0) {
        return std::nullopt;
    }
    const std::size_t payloadLength = littleEndian(bytes, 6, 4);
    const std::size_t signatureLength = littleEndian(bytes, 10, 4);
    if (payloadLength == 0 || signatureLength == 0) {
        return std::nullopt;
    }
    const std::size_t afterHeader = bytes.size() - headerSize;
    // Subtracting after the first comparison cannot underflow and avoids adding two untested
    // lengths. For 23 bytes with lengths 3 and 2, 5 bytes follow the header and 5 - 3 leaves
    // exactly 2.
    if (afterHeader < payloadLength || afterHeader - payloadLength != signatureLength) {
        return std::nullopt;
    }
    const auto payloadStart = bytes.begin() + static_cast<std::ptrdiff_t>(headerSize);
    const auto signatureStart = payloadStart + static_cast<std::ptrdiff_t>(payloadLength);
    return SignedRBFToken{{payloadStart, signatureStart}, {signatureStart, bytes.end()}};
}

}  // namespace remove_before_flight
