#pragma once
// The manifest of a bundle library: a zip archive at the end of the file
// (found from its end-of-central-directory record, so the archive's offsets
// may be relative to its own start or to the file's) with one member
// "<symbolic_name>/manifest.json", stored or deflated. Outside input: every
// offset and size is checked, a member inflating beyond kMaxManifestSize and
// JSON nesting deeper than kMaxManifestDepth are refused.

#include <cstddef>
#include <string>

#include "cppmicroservices/AnyMap.h"

namespace cppmicroservices::detail {

constexpr std::size_t kMaxManifestSize = 1 << 20;
constexpr int kMaxManifestDepth = 64;

struct BundleManifest {
    std::string symbolicName;
    AnyMap headers;
};

// The manifest of the file's bytes. std::invalid_argument, saying what is
// wrong, for no archive, a truncated or corrupt one, no manifest member or
// several, a member too large, text that is not a JSON object, or a
// "bundle.symbolic_name" other than the member's folder.
BundleManifest readEmbeddedManifest(const std::string& bytes);

// JSON text as values: object → AnyMap (ordered), array → std::vector<Any>,
// string → std::string, bool, integer → int (long beyond int), real →
// double, null → empty. std::invalid_argument for bad text, a top level that
// is not an object, or nesting too deep.
AnyMap parseManifestJson(const std::string& text);

}  // namespace cppmicroservices::detail
