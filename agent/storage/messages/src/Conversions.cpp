/*
 * Converts Boost and standard library values into the forms that storage messages carry, and back
 * again, through pairs of stateless functions. Input outside the known set is treated differently
 * by kind: a bad time text throws, unknown open mode bits are dropped, an unknown seek direction
 * becomes cur and an unknown root becomes Factory.
 */
#include "agent/persistentstorage/messages/Conversions.h"

#include <algorithm>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <stdexcept>

namespace agent::persistentstorage::messages {

namespace {

// The standard leaves the numeric values of openmode flags to each library, so the wire uses fixed
// bits instead. Both directions loop over this one table, which keeps them inverse to each other.
constexpr struct {
    std::ios_base::openmode flag;
    int bit;
} kOpenModeBits[] = {{std::ios_base::in, 24},  {std::ios_base::out, 25}, {std::ios_base::binary, 26},
                     {std::ios_base::ate, 27}, {std::ios_base::app, 28}, {std::ios_base::trunc, 29}};

}  // namespace

uuid toWire(const boost::uuids::uuid& id) {
    uuid out;
    std::copy(id.begin(), id.end(), out.begin());
    return out;
}

boost::uuids::uuid fromWire(const uuid& id) {
    boost::uuids::uuid out;
    std::copy(id.begin(), id.end(), out.begin());
    return out;
}

std::string toTimeText(const boost::posix_time::ptime& time) { return boost::posix_time::to_iso_string(time); }

// The texts that to_iso_string gives for special values are matched first, as they are not ISO
// times.
boost::posix_time::ptime fromTimeText(const std::string& text) {
    using boost::posix_time::ptime;
    if (text == "not-a-date-time") return ptime(boost::date_time::not_a_date_time);
    if (text == "+infinity") return ptime(boost::date_time::pos_infin);
    if (text == "-infinity") return ptime(boost::date_time::neg_infin);
    try {
        ptime t = boost::date_time::parse_iso_time<ptime>(text, 'T');
        // A parse that yields a special value falls through to the throw below, as does a parser
        // exception, so callers see one exception type.
        if (!t.is_special()) return t;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument("Invalid time text: " + text);
}

// The highest bit used is 29, so the signed result is never negative.
int32_t toWireOpenMode(std::ios_base::openmode mode) {
    uint32_t wire = 0;
    for (const auto& b : kOpenModeBits)
        if (mode & b.flag) wire |= 1u << b.bit;
    return static_cast<int32_t>(wire);
}

std::ios_base::openmode fromWireOpenMode(int32_t wire) {
    std::ios_base::openmode mode{};
    for (const auto& b : kOpenModeBits)
        if (static_cast<uint32_t>(wire) & (1u << b.bit)) mode |= b.flag;
    return mode;
}

int32_t toWireSeekDirection(std::ios_base::seekdir direction) {
    if (direction == std::ios_base::beg) return 1;
    if (direction == std::ios_base::end) return 2;
    return 3;
}

std::ios_base::seekdir fromWireSeekDirection(int32_t wire) {
    if (wire == 1) return std::ios_base::beg;
    if (wire == 2) return std::ios_base::end;
    return std::ios_base::cur;
}

request::StorageRoot toWireRoot(StorageRoot root) {
    switch (root) {
    case StorageRoot::User: return request::StorageRoot::User;
    case StorageRoot::Custom: return request::StorageRoot::Custom;
    default: return request::StorageRoot::Factory;
    }
}

StorageRoot fromWireRoot(request::StorageRoot root) {
    switch (root) {
    case request::StorageRoot::User: return StorageRoot::User;
    case request::StorageRoot::Custom: return StorageRoot::Custom;
    default: return StorageRoot::Factory;
    }
}

}  // namespace agent::persistentstorage::messages
