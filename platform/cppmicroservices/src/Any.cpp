/*
 * Renders values as text, gives typed access to texts and maps, and resolves dotted keys through
 * nested maps. A map is held through a shared pointer to const, and rendering, casting and key
 * lookup all reach it without changing it. Asking for the wrong kind yields null from the pointer
 * accessor and an exception from the casts.
 */
#include "cppmicroservices/Any.h"

#include "cppmicroservices/ServiceProperties.h"

#include <sstream>
#include <stdexcept>

namespace cppmicroservices {

std::string Any::ToString() const {
    struct Render {
        std::string operator()(std::monostate) const { throw std::logic_error("Any::ToString on an empty value"); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            std::ostringstream out;
            // Default stream precision keeps six significant digits: 0.1234567 gives "0.123457"
            // and 3.0 gives "3".
            out << d;
            return out.str();
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const std::shared_ptr<const AnyMap>& m) const {
            std::string text = "{";
            // Elements go through the non-throwing form, so an empty value inside a map gives the
            // placeholder text instead of failing the whole map. Two entries render as "{a : 1, b
            // : x}"; text longer than the opening brace means a separator is due.
            for (const auto& [key, value] : *m)
                text += (text.size() > 1 ? ", " : "") + key + " : " + value.ToStringNoExcept();
            return text + "}";
        }
    };
    return std::visit(Render{}, value_);
}

std::string Any::ToStringNoExcept() const noexcept {
    try {
        return ToString();
    } catch (...) {
        return kNoValueText;
    }
}

}  // namespace cppmicroservices

namespace cppmicroservices {

// Copies the map, so later changes to the caller's map do not show in this value.
Any::Any(const AnyMap& map) : value_(std::make_shared<const AnyMap>(map)) {}

const AnyMap* Any::AsMap() const noexcept {
    auto* map = std::get_if<std::shared_ptr<const AnyMap>>(&value_);
    return map ? map->get() : nullptr;
}

template <>
std::string any_cast<std::string>(const Any& any) {
    if (auto* text = any.AsString()) return *text;
    throw BadAnyCastException("cppmicroservices::BadAnyCastException: the value is not a text");
}

template <>
AnyMap any_cast<AnyMap>(const Any& any) {
    if (auto* map = any.AsMap()) return *map;
    throw BadAnyCastException("cppmicroservices::BadAnyCastException: the value is not a map");
}

// For "storage.root" the first dot is at 7: "storage" is looked up, start becomes 8, and "root"
// has no further dot, so its value is returned. The reference points into the nested maps and
// lasts only as long as they do.
const Any& AnyMap::AtCompoundKey(const std::string& key) const {
    const AnyMap* map = this;
    std::string::size_type start = 0;
    for (;;) {
        const auto dot = key.find('.', start);
        const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        auto found = map->find(part);
        if (found == map->end()) throw std::out_of_range("No value for the key \"" + key + "\"");
        if (dot == std::string::npos) return found->second;
        // Reached only when more parts follow, so the last part may hold a value of any kind.
        map = found->second.AsMap();
        if (!map) throw std::out_of_range("\"" + key.substr(0, dot) + "\" is not a map in the key \"" + key + "\"");
        start = dot + 1;
    }
}

}  // namespace cppmicroservices
