#pragma once
// A map of values by text key, of one of three kinds: ordered, unordered, or
// unordered with keys that compare without regard to ASCII case (what
// configuration records use). Iteration of the unordered kinds follows key
// order too; callers may not rely on it.
//
//     AnyMap config{{"storage", AnyMap{{"root", std::string("/var/x")}}}};
//     config.AtCompoundKey("storage.root").ToString();         // "/var/x"
//     config.AtCompoundKey("storage.size", Any(0)).ToString(); // "0"
//
//     AnyMap record(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
//     record["Enabled"] = true;
//     record.count("enabled");                                  // 1

#include <map>
#include <string>
#include <vector>

#include "cppmicroservices/Any.h"

namespace cppmicroservices {

namespace detail {
struct AnyKeyLess {
    bool caseInsensitive = false;
    bool operator()(const std::string& a, const std::string& b) const;
};
}  // namespace detail

class AnyMap : public std::map<std::string, Any, detail::AnyKeyLess> {
    using Base = std::map<std::string, Any, detail::AnyKeyLess>;

public:
    enum map_type { ORDERED_MAP, UNORDERED_MAP, UNORDERED_MAP_CASEINSENSITIVE_KEYS };

    AnyMap() = default;
    explicit AnyMap(map_type type) : Base(detail::AnyKeyLess{type == UNORDERED_MAP_CASEINSENSITIVE_KEYS}), type_(type) {}
    AnyMap(std::initializer_list<value_type> values) : Base(values) {}
    AnyMap(map_type type, std::initializer_list<value_type> values)
        : Base(values, detail::AnyKeyLess{type == UNORDERED_MAP_CASEINSENSITIVE_KEYS}), type_(type) {}
    // The entries of another map, under this kind's key rule (of keys that
    // then compare equal, the first wins).
    AnyMap(map_type type, const AnyMap& other) : AnyMap(type) { insert(other.begin(), other.end()); }

    map_type GetType() const { return type_; }

    // The value under a dotted key; each part but the last names a nested
    // map, or an index into a list. std::out_of_range when a part is missing
    // or does not lead into a map or a list.
    const Any& AtCompoundKey(const std::string& key) const;
    // The same, with the default in place of std::out_of_range.
    Any AtCompoundKey(const std::string& key, Any defaultValue) const;

private:
    map_type type_ = ORDERED_MAP;
};

}  // namespace cppmicroservices
