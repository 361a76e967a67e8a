/*
 * Names, detects and creates an add-on's resources folder; detection and creation build the path
 * through one helper, so they cannot disagree on where it is.
 */
#include "qv/metadata/ResourcesFolderUtils.h"

namespace qv::metadata {

namespace {
fl::filesystem::upath resourcesOf(const fl::filesystem::upath& folder) {
    return folder / ResourcesFolderUtils::getResourcesFolderName();
}
}  // namespace

fl::ustring ResourcesFolderUtils::getResourcesFolderName() { return u"resources"; }

bool ResourcesFolderUtils::hasResourcesSupport(const fl::filesystem::upath& folder) {
    // A plain file named "resources" does not count as support.
    return fl::filesystem::is_directory(resourcesOf(folder));
}

fl::filesystem::upath ResourcesFolderUtils::addResourcesSupport(const fl::filesystem::upath& folder) {
    fl::filesystem::upath resources = resourcesOf(folder);
    // Missing parent folders are made as well, and a folder that already exists is accepted.
    fl::filesystem::create_directories(resources);
    return resources;
}

}  // namespace qv::metadata
