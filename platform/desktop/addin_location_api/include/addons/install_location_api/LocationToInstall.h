#pragma once
// The host's record of the current add-on installation folder, kept in
// memory for the process.
//
//   addons::install_location_api::setLocationToInstall(u"/data/Trelvo Add-Ons");
//   addons::install_location_api::getLocationToInstall();  // that folder

#include "fl/filesystem/path.h"

namespace addons::install_location_api {

// Safe from any thread; the last folder set wins.
void setLocationToInstall(const fl::filesystem::upath& folder);
// Empty until a folder is set.
fl::filesystem::upath getLocationToInstall();

}  // namespace addons::install_location_api
