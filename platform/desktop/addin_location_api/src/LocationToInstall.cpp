/*
 * Holds one folder for the whole process behind a mutex, copying it in and out under the lock so
 * that a reader never sees a half-written path.
 */
#include "addons/install_location_api/LocationToInstall.h"

#include <mutex>

namespace addons::install_location_api {

namespace {

struct Location {
    std::mutex mutex;
    fl::filesystem::upath folder;
};

// Built on first use, so even callers running during static initialisation find it ready.
Location& location() {
    static Location l;
    return l;
}

}  // namespace

void setLocationToInstall(const fl::filesystem::upath& folder) {
    auto& l = location();
    std::lock_guard<std::mutex> lock(l.mutex);
    l.folder = folder;
}

fl::filesystem::upath getLocationToInstall() {
    auto& l = location();
    std::lock_guard<std::mutex> lock(l.mutex);
    return l.folder;
}

}  // namespace addons::install_location_api
