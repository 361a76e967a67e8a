#pragma once
// The serialised form of a uuid: its 16 bytes in order. Register
// deserialiseUuid in a SerialisationCatalogue under the wire-format name the
// node's peers use for it.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <vector>

namespace agent::spf::serialisation {

std::vector<std::uint8_t> serialiseUuid(const boost::uuids::uuid& id);
// Throws std::invalid_argument "Serialised uuid needs 16 bytes" for any other length.
boost::uuids::uuid deserialiseUuid(const std::vector<std::uint8_t>& bytes);

}  // namespace agent::spf::serialisation
