/*
 * Turns dynamically typed values into text, orders map keys and follows dotted keys through nested
 * maps and lists. Text conversion tries the scalar types first, then lists and maps, whose
 * elements go through the same conversion again, so nested values are rendered recursively. A
 * dotted lookup reports a path that leads nowhere as std::out_of_range, and the overload with a
 * default value relies on exactly that exception.
 */
#include "cppmicroservices/Any.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices {

namespace {

// Succeeds only when the value holds exactly T; nothing is converted, and out stays untouched on
// failure.
template <class T>
bool render(const Any& any, std::string& out) {
    const T* value = any_cast<T>(&any);
    if (!value) return false;
    if constexpr (std::is_same_v<T, bool>) {
        out = *value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        out = *value;
    } else {
        // Default stream formatting keeps six significant digits, so the double 1234567.0 becomes
        // "1.23457e+06".
        std::ostringstream text;
        text << *value;
        out = text.str();
    }
    return true;
}

std::string renderList(const std::vector<Any>& list) {
    std::string text = "[";
    // The non-throwing conversion lets an empty element appear as the placeholder text instead of
    // failing the whole list.
    for (const auto& value : list) text += (text.size() > 1 ? ", " : "") + value.ToStringNoExcept();
    return text + "]";
}

std::string renderMap(const AnyMap& map) {
    std::string text = "{";
    for (const auto& [key, value] : map) text += (text.size() > 1 ? ", " : "") + key + " : " + value.ToStringNoExcept();
    return text + "}";
}

bool parseIndex(const std::string& part, std::size_t& index) {
    // At most nine digits, so the largest value, 999999999, fits even a 32-bit unsigned long and
    // std::stoul cannot throw.
    if (part.empty() || part.size() > 9) return false;
    for (char c : part)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    index = std::stoul(part);
    return true;
}

}  // namespace

const AnyMap* Any::AsMap() const noexcept { return std::any_cast<AnyMap>(&value_); }

std::string Any::ToString() const {
    if (Empty()) throw std::logic_error("Any::ToString on an empty value");
    std::string out;
    if (render<bool>(*this, out) || render<int>(*this, out) || render<long>(*this, out) ||
        render<long long>(*this, out) || render<unsigned>(*this, out) || render<unsigned long>(*this, out) ||
        render<double>(*this, out) || render<float>(*this, out) || render<std::string>(*this, out))
        return out;
    if (auto* list = any_cast<std::vector<Any>>(this)) return renderList(*list);
    if (auto* map = AsMap()) return renderMap(*map);
    return std::string("<") + Type().name() + ">";
}

std::string Any::ToStringNoExcept() const noexcept {
    try {
        return ToString();
    } catch (...) {
        return kNoValueText;
    }
}

namespace detail {

bool AnyKeyLess::operator()(const std::string& a, const std::string& b) const {
    if (!caseInsensitive) return a < b;
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Folding both sides makes "Folder" and "folder" equivalent, hence one key in a map. The
        // cast matters because std::tolower is undefined for negative char values.
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace detail

const Any& AnyMap::AtCompoundKey(const std::string& key) const {
    const Any* current = nullptr;
    const AnyMap* map = this;
    const std::vector<Any>* list = nullptr;
    std::string::size_type start = 0;
    // On each pass exactly one of map and list is set. For "a.1.b" the passes look up "a" in this
    // map, take element 1 of that list, then look up "b" in the map found there. Since every dot
    // splits, a key that itself contains a dot is not found here.
    for (;;) {
        const auto dot = key.find('.', start);
        const std::string part = key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (map) {
            auto found = map->find(part);
            if (found == map->end()) throw std::out_of_range("No value for the key \"" + key + "\"");
            current = &found->second;
        } else {
            std::size_t index = 0;
            if (!parseIndex(part, index) || index >= list->size())
                throw std::out_of_range("No value for the key \"" + key + "\"");
            current = &(*list)[index];
        }
        if (dot == std::string::npos) return *current;
        map = current->AsMap();
        list = any_cast<std::vector<Any>>(current);
        if (!map && !list)
            throw std::out_of_range("\"" + key.substr(0, dot) + "\" is not a map in the key \"" + key + "\"");
        start = dot + 1;
    }
}

Any AnyMap::AtCompoundKey(const std::string& key, Any defaultValue) const {
    try {
        return AtCompoundKey(key);
    } catch (const std::out_of_range&) {
        return defaultValue;
    }
}

}  // namespace cppmicroservices
