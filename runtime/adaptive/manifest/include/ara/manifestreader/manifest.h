#pragma once
// Reader of the JSON manifests generated with an application (execution,
// service-instance and persistency manifests). A file is parsed once into a
// property tree; typed values are pulled out through a Converter bound to a
// dotted key ("Process.LogMode").
//
//   auto opened = ara::manifestreader::OpenManifest("ExecutionManifest.json");
//   if (opened.HasValue()) {
//       auto info = opened.Value()->getValue<ara::manifestreader::AppLogInfo>("").Value();
//   }

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include <ara/core/result.h>
#include <ara/core/string_view.h>

namespace ara::manifestreader {

// Log settings of the execution manifest, taken as they stand.
struct AppLogInfo {
    std::string appId;
    std::string appDescription;
    std::string defaultLogLevel;
    std::string logMode;
    std::string logFilePath;
};

// (major, minor) interface version of a port.
using PortVersion = std::pair<std::uint8_t, std::uint32_t>;
// (domain id, binding list, service id, version) of one port.
using PortBinding = std::tuple<std::string, std::vector<std::string>, std::string, PortVersion>;
using PortBindingsMap = std::map<std::string, PortBinding>;
// Instance specifier text -> its instance identifiers.
using InstanceIdsMap = std::map<std::string, std::vector<std::string>>;

struct ServiceManifestInfo {
    PortBindingsMap requiredPorts;
    PortBindingsMap providedPorts;
    InstanceIdsMap instanceIds;
};

// Text form of a typed persistency-manifest value: Base64 of the value's
// bytes followed by the host byte-order character ('l' or 'b'), with the
// structure, array and boolean-array forms built from it.
using EncodedManifestValue = std::string;

struct PersistencyInstallKeyValues {
    // Instance specifier -> (key, encoded value) in manifest order; a repeated
    // key is listed twice.
    std::map<std::string, std::vector<std::pair<std::string, EncodedManifestValue>>> keyValuePairs;
};

// Converts the node at a dotted key of a tree; throws the tree's bad-path or
// bad-data errors when the node is missing or its text does not convert.
class Converter {
public:
    // root: the tree's root node; not owned, it must outlive the converter.
    Converter(std::string key, const void* root);

    operator std::string() const;
    operator int() const;
    operator float() const;
    operator bool() const;
    // The aggregate conversions read fixed keys from the root; the key is not used.
    operator AppLogInfo() const;
    operator ServiceManifestInfo() const;
    operator PersistencyInstallKeyValues() const;

    void getIdsMap(const std::string& key, InstanceIdsMap& ids) const;
    void getBindingsMap(const std::string& key, PortBindingsMap& bindings) const;

private:
    std::string key_;
    const void* root_;
};

class Manifest {
public:
    // Parses the file; throws the JSON reader's error when it cannot be read or parsed.
    explicit Manifest(const std::string& path);
    ~Manifest();
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    const std::string& path() const { return path_; }

    // The value at key converted to T; a missing or unconvertible value gives a
    // default-constructed T (a successful result: this never holds an error).
    template <typename T>
    ara::core::Result<T> getValue(ara::core::StringView key) const {
        try {
            const Converter converter(std::string(key.data(), static_cast<std::size_t>(key.size())),
                                      static_cast<const void*>(tree_.get()));
            return ara::core::Result<T>(static_cast<T>(converter));
        } catch (...) {
            return ara::core::Result<T>(T{});
        }
    }

private:
    std::string path_;
    std::unique_ptr<boost::property_tree::ptree> tree_;
};

// The parsed manifest at path, or error 2 of the "Posix" domain whatever made
// it fail (missing, unreadable, malformed). Never throws.
ara::core::Result<std::unique_ptr<Manifest>> OpenManifest(ara::core::StringView path);

}  // namespace ara::manifestreader
