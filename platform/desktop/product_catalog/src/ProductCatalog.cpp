/*
 * Looks up base codes in one process-wide map, with lookups and replacement serialized by the
 * mutex stored beside it.
 */
#include "productdata/ProductCatalog.h"

#include <mutex>
#include <stdexcept>

namespace productdata {
namespace {

struct Catalog {
    std::mutex mutex;
    std::map<std::string, std::string> codes;
};
Catalog& catalog() {
    static Catalog c;
    return c;
}

}  // namespace

std::string getBaseCodeFromFeatureName(const std::string& featureName) {
    std::lock_guard<std::mutex> lock(catalog().mutex);
    auto it = catalog().codes.find(featureName);
    if (it == catalog().codes.end()) throw std::out_of_range("No product with feature name " + featureName);
    // The returned copy is made before the lock is released, so a later setCatalog cannot affect
    // it.
    return it->second;
}

// Nothing is merged: names missing from the new map are unknown afterwards.
void setCatalog(std::map<std::string, std::string> featureToBaseCode) {
    std::lock_guard<std::mutex> lock(catalog().mutex);
    catalog().codes = std::move(featureToBaseCode);
}

}  // namespace productdata
