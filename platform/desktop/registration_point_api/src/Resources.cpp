/*
 * Renders a resource record as a JSON object, building the metadata array first and then moving it
 * into the result.
 */
#include "regfwkdatastructures/Resources.h"

#include "fl/i18n/utf.h"

namespace regfwkdatastructures {

foundation::json::Value ResourceInformation::toJson(bool, bool) const {
    // Entries keep the order of the metadata vector, duplicates included; a resource without
    // metadata gets an empty array, not a missing key.
    foundation::json::Array entries;
    for (const auto& m : metadata) {
        foundation::json::Object e;
        e["name"] = foundation::json::Value(m.name);
        e["value"] = m.value;
        entries.emplace_back(std::move(e));
    }
    foundation::json::Object o;
    o["location"] = foundation::json::Value(fl::i18n::ustring_to_utf8(location));
    o["state"] = foundation::json::Value(static_cast<long>(state));
    o["metadata"] = foundation::json::Value(std::move(entries));
    return foundation::json::Value(std::move(o));
}

}  // namespace regfwkdatastructures
