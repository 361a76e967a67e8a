#pragma once
// Helpers of the registration framework for the metadata files of
// registered folders.
//
//   upath icon = regfwk::utils::getAbsolutePathForReferencedMetadata(
//       addOn / u"resources" / u"extensions.json", "images/icon.png");
//   // addOn/resources/images/icon.png

#include <string>

#include "fl/filesystem/path.h"

namespace regfwk::utils {

// Resolves a path that a metadata file names. A relative reference is taken
// relative to the folder that holds the metadata file, an absolute one (it
// begins with "/") is kept; either comes back in native form (repeated
// separators folded, no trailing separator). The combination is lexical: the
// file need not exist, links are not followed and "." and ".." stay. An
// empty reference gives an empty path. Throws std::invalid_argument when the
// reference is not UTF-8.
fl::filesystem::upath getAbsolutePathForReferencedMetadata(const fl::filesystem::upath& metadataFile,
                                                           const std::string& reference);

}  // namespace regfwk::utils
