#pragma once
// The registration framework's transforms of extension metadata read from
// a metadata file, and the connector path of a file that metadata refers to.
//
//   regfwk::utils::MetadataTransformUtils::getInstance().applyMetadataTransforms(value, params);
//   std::string url = regfwk::utils::getConnectorPath(iconPath);
//
// The transforms of this framework leave every value as it is; they only
// count how often they were asked (transformsApplied).

#include <atomic>
#include <cstddef>
#include <set>
#include <string>

#include "fl/filesystem/path.h"
#include "foundation/json/Value.h"

namespace regfwk::utils {

// A property of the metadata that names a file relative to the metadata file.
struct ReferencedPropertyInfo {
    std::string property;
    friend bool operator<(const ReferencedPropertyInfo& a, const ReferencedPropertyInfo& b) {
        return a.property < b.property;
    }
};

struct MetadataTransformParameters {
    const int& mode;
    const fl::filesystem::upath& metadataFile;
    const foundation::json::Value& value;
    const std::string& resourceName;
    const std::set<std::string>& texts;
    const std::set<ReferencedPropertyInfo>& referencedProperties;
};

class MetadataTransformUtils {
public:
    static MetadataTransformUtils& getInstance();
    void applyMetadataTransforms(foundation::json::Value& value, const MetadataTransformParameters& parameters);
    std::size_t transformsApplied() const { return applied_.load(); }

private:
    MetadataTransformUtils() = default;
    std::atomic<std::size_t> applied_{0};
};

// The address under which the browser connector serves the file at path
// (connector::Connector::pathToUri). Throws std::invalid_argument for an
// empty path.
std::string getConnectorPath(const fl::filesystem::upath& path);

}  // namespace regfwk::utils
