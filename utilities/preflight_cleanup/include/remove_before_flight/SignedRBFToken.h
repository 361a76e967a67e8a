#pragma once
// The remove-before-flight file of an installation: read it from the
// installation root and split its signed token into payload and signature.
// Only the framing is checked here; the payload's meaning and the
// signature's validity are the caller's.
//
//     if (auto token = remove_before_flight::deserializeSignedRBFToken(
//             remove_before_flight::readInstalledSignedRBFFile())) {
//         verify(token->payload, token->signature);
//     }

#include <cstdint>
#include <optional>
#include <vector>

namespace remove_before_flight {

struct SignedRBFToken {
    std::vector<std::uint8_t> payload;
    std::vector<std::uint8_t> signature;
};

// The whole of "REMOVE_BEFORE_FLIGHT" in the installation root, or an empty
// vector when it is missing, not a file, unreadable or above 65536 bytes
// (also when it grows past that while being read). Throws
// std::filesystem::filesystem_error when the folder cannot be examined or
// the installation path cannot be converted; a read error propagates.
[[nodiscard]] std::vector<std::uint8_t> readInstalledSignedRBFFile();

// "QVRB", version 1, payload length P and signature length S (not 0),
// reserved 0, then exactly P + S bytes, all numbers little-endian. Anything
// else gives none.
[[nodiscard]] std::optional<SignedRBFToken> deserializeSignedRBFToken(const std::vector<std::uint8_t>& bytes);

}  // namespace remove_before_flight
