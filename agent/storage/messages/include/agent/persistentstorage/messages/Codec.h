#pragma once
// Building blocks of the storage message set: the 16-byte identifier, and
// the union, record and enumeration codecs shared with the project's other
// Avro message sets (vy/internal/AvroRecords.h).

#include <array>
#include <cstdint>

#include "vy/internal/AvroRecords.h"

namespace agent::persistentstorage::messages {

// A stream, reservation or custom-root id in its canonical byte order.
using uuid = std::array<std::uint8_t, 16>;

}  // namespace agent::persistentstorage::messages
