#pragma once
// The resources folder of an add-on: the folder "resources" directly below
// the add-on's root folder, where its metadata files live.
//
//   if (!qv::metadata::ResourcesFolderUtils::hasResourcesSupport(root))
//       qv::metadata::ResourcesFolderUtils::addResourcesSupport(root);

#include "fl/filesystem/path.h"
#include "fl/ustring.h"

namespace qv::metadata {

class ResourcesFolderUtils {
public:
    // "resources".
    static fl::ustring getResourcesFolderName();
    // Whether folder/"resources" is a folder (links followed).
    static bool hasResourcesSupport(const fl::filesystem::upath& folder);
    // Makes folder/"resources" (and folder when missing) and returns its
    // path; throws fl::filesystem::FsysException when it cannot, for
    // example when a file stands in the way.
    static fl::filesystem::upath addResourcesSupport(const fl::filesystem::upath& folder);
};

}  // namespace qv::metadata
