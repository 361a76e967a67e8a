/*
 * Counts transform requests in one process-wide instance, leaving the values untouched, and hands
 * connector addresses over to the connector.
 */
#include "regfwk/utils/MetadataTransformUtils.h"

#include "connector/Connector.h"

namespace regfwk::utils {

MetadataTransformUtils& MetadataTransformUtils::getInstance() {
    static MetadataTransformUtils instance;
    return instance;
}

void MetadataTransformUtils::applyMetadataTransforms(foundation::json::Value&, const MetadataTransformParameters&) {
    // The counter is atomic, so concurrent calls are all counted without a lock.
    ++applied_;
}

std::string getConnectorPath(const fl::filesystem::upath& path) { return connector::getConnector()->pathToUri(path); }

}  // namespace regfwk::utils
