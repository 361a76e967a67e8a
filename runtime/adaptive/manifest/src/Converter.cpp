/*
 * Pulls typed values out of a parsed property tree that the caller keeps alive. The scalar
 * conversions look up the stored dotted key, while the aggregate ones ignore it and walk fixed
 * paths from the root. Optional nodes fall back to a second key, "0" or 0. A required node that is
 * missing throws, and Manifest::getValue then returns a default-constructed object, so one bad
 * entry discards everything gathered before it. Persistency values go through
 * internal::EncodeValue for their text form.
 */
#include <ara/manifestreader/manifest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <optional>

#include "EncodedManifestValue.h"

namespace ara::manifestreader {

using boost::property_tree::ptree;

namespace {

const ptree& tree(const void* root) { return *static_cast<const ptree*>(root); }

const ptree& nodeAt(const void* root, const std::string& key) {
    // The dot splits the key into nested names, so a JSON name that itself contains a dot cannot
    // be reached this way.
    return tree(root).get_child(ptree::path_type(key, '.'));
}

// The first key's text, or the second's when the first is missing or empty.
std::string firstOrSecond(const ptree& root, const char* first, const char* second) {
    if (auto node = root.get_child_optional(ptree::path_type(first, '.')); node && !node->data().empty()) {
        return node->data();
    }
    if (auto node = root.get_child_optional(ptree::path_type(second, '.'))) return node->data();
    return std::string();
}

// An unsigned decimal number, white space around it allowed, nothing else.
std::optional<std::uint64_t> readUnsigned(const std::string& text, std::uint64_t max) {
    std::size_t i = 0;
    const auto space = [&text](std::size_t at) { return std::isspace(static_cast<unsigned char>(text[at])) != 0; };
    while (i < text.size() && space(i)) ++i;
    const std::size_t digitsStart = i;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Tests before multiplying, so value never wraps. With max 255 and value 25, digit 5 gives
        // (255 - 5) / 10 = 25 and passes as 255, while digit 6 gives 24 and is refused. max must
        // be at least 9, or max - digit would itself wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == digitsStart) return std::nullopt;
    while (i < text.size() && space(i)) ++i;
    if (i != text.size()) return std::nullopt;
    return value;
}

template <typename T>
T versionOf(const ptree& port, const char* child) {
    const auto node = port.get_child_optional(child);
    if (!node) return 0;
    // Out-of-range text becomes 0 and is not truncated: "256" as a uint8_t major version reads as
    // 0. The max passed in makes the cast lossless.
    return static_cast<T>(readUnsigned(node->data(), std::numeric_limits<T>::max()).value_or(0));
}

}  // namespace

Converter::Converter(std::string key, const void* root) : key_(std::move(key)), root_(root) {}

Converter::operator std::string() const { return nodeAt(root_, key_).get_value<std::string>(); }
Converter::operator int() const { return nodeAt(root_, key_).get_value<int>(); }
Converter::operator float() const { return nodeAt(root_, key_).get_value<float>(); }
Converter::operator bool() const { return nodeAt(root_, key_).get_value<bool>(); }

Converter::operator AppLogInfo() const {
    const ptree& root = tree(root_);
    AppLogInfo info;
    info.appId = firstOrSecond(root, "Process.ApplicationID", "Process.LogTraceProcessId");
    info.appDescription = firstOrSecond(root, "Process.LogDescription", "Process.LogTraceProcessDesc");
    info.defaultLogLevel = firstOrSecond(root, "Process.DefaultLogLevel", "Process.LogTraceDefaultLogLevel");
    info.logMode = firstOrSecond(root, "Process.LogMode", "Process.LogTraceLogMode");
    info.logFilePath = firstOrSecond(root, "Process.LogFilePath", "Process.LogTraceFilePath");
    return info;
}

void Converter::getIdsMap(const std::string& key, InstanceIdsMap& ids) const {
    for (const auto& [name, spec] : nodeAt(root_, key)) {
        std::vector<std::string> list;
        for (const auto& id : spec.get_child("InstanceIdentifiers")) list.push_back(id.second.data());
        // Assignment replaces, so a repeated specifier name keeps its last list.
        ids[name] = std::move(list);
    }
}

void Converter::getBindingsMap(const std::string& key, PortBindingsMap& bindings) const {
    for (const auto& [name, port] : nodeAt(root_, key)) {
        std::string domainId = "0";
        // A present but empty DomainId is kept as empty text; only a missing one leaves "0".
        // ServiceID below falls back to "0" in both cases.
        if (auto node = port.get_child_optional("DomainId")) domainId = node->data();
        std::string serviceId = "0";
        if (auto node = port.get_child_optional("ServiceID"); node && !node->data().empty()) {
            serviceId = node->data();
        }
        const auto major = versionOf<std::uint8_t>(port, "MajorVersion");
        const auto minor = versionOf<std::uint32_t>(port, "MinorVersion");
        std::vector<std::string> bindingList;
        // Unlike the nodes above, "Binding" is required: a port without it throws and ends the
        // whole conversion.
        for (const auto& b : port.get_child("Binding")) bindingList.push_back(b.second.data());
        bindings[name] =
            PortBinding(std::move(domainId), std::move(bindingList), std::move(serviceId), PortVersion(major, minor));
    }
}

Converter::operator ServiceManifestInfo() const {
    ServiceManifestInfo info;
    getBindingsMap("RequiredPorts", info.requiredPorts);
    getBindingsMap("ProvidedPorts", info.providedPorts);
    getIdsMap("InstanceSpecifierToInstanceIdentifiers", info.instanceIds);
    return info;
}

Converter::operator PersistencyInstallKeyValues() const {
    PersistencyInstallKeyValues result;
    for (const auto& entry : tree(root_).get_child("PersistencyKeyValuePairs")) {
        const ptree& e = entry.second;
        // The whole entry is passed, not its "Value" child, because the encoder looks up "Value"
        // and "ValueBaseType" itself. An unknown type gives empty text, and the pair is still
        // listed.
        EncodedManifestValue value = internal::EncodeValue(e, e.get<std::string>("ValueType"));
        std::string key = e.get<std::string>("Key");
        const std::string spec = e.get<std::string>("InstanceSpecifier");
        result.keyValuePairs[spec].emplace_back(std::move(key), std::move(value));
    }
    return result;
}

}  // namespace ara::manifestreader
