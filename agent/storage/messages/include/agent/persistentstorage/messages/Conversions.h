#pragma once
// Values that travel in a form of their own: identifiers, times, open modes,
// seek directions and roots, converted the same way by both sides.

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <ios>
#include <optional>
#include <string>

#include "agent/persistentstorage/StorageRoot.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceRequest.h"

namespace agent::persistentstorage::messages {

uuid toWire(const boost::uuids::uuid& id);
boost::uuids::uuid fromWire(const uuid& id);

// ISO basic text, "20260101T120000" or with ".000005" when the fraction
// is not zero; "not-a-date-time", "+infinity", "-infinity" for the special
// values. fromTimeText throws std::invalid_argument for any other text.
std::string toTimeText(const boost::posix_time::ptime& time);
boost::posix_time::ptime fromTimeText(const std::string& text);

// The portable bits (in 24, out 25, binary 26, ate 27, app 28, trunc 29);
// bits outside them are ignored when read.
int32_t toWireOpenMode(std::ios_base::openmode mode);
std::ios_base::openmode fromWireOpenMode(int32_t wire);

// 1 beginning, 2 end, 3 current; any other value reads as current.
int32_t toWireSeekDirection(std::ios_base::seekdir direction);
std::ios_base::seekdir fromWireSeekDirection(int32_t wire);

// Any value outside the three goes out as Factory; 1 reads as User, 2 as
// Custom, anything else as Factory.
request::StorageRoot toWireRoot(StorageRoot root);
StorageRoot fromWireRoot(request::StorageRoot root);

}  // namespace agent::persistentstorage::messages
