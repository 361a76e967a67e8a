#include "vy/soa/per/StorageUtils.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "PerInternal.h"

namespace fs = std::filesystem;

namespace vy::soa::per {
namespace {

std::mutex gDataPathMutex;
std::optional<std::string> gDataPath;

}  // namespace

std::string StorageUtils::getPathForDataStorage() {
    std::lock_guard<std::mutex> lock(gDataPathMutex);
    if (!gDataPath) {
        const char* home = std::getenv("HOME");
        if (!home) throw std::logic_error("HOME is not set; no folder for the key-value storages");
        gDataPath = (fs::path(home) / ".local/soa/per").string();
    }
    return *gDataPath;
}

std::string StorageUtils::getStoragePath(const std::string& name, const std::string& backend) {
    const fs::path base = getPathForDataStorage();
    // A NUL would cut the path short where the system sees it, so a component
    // could look harmless here and still be ".." there.
    if (name.find('\0') != std::string::npos) throw InvalidStorageName("storage name contains a NUL byte");
    fs::path p(name);
    const std::string appId = GetApplicationIdFromManifest();
    if (!appId.empty()) {
        if (appId.find('\0') != std::string::npos) throw InvalidStorageName("application id contains a NUL byte");
        p /= appId;
    }
    if (p.has_root_directory()) p = p.relative_path();
    // Names come from the application and the manifest; none may leave the data folder.
    for (const auto& part : p) {
        if (part == "..") throw InvalidStorageName("storage name '" + name + "' leaves the data folder");
    }
    const fs::path folder = base / p.parent_path();
    const std::string file = p.filename().string() + (backend == "json" ? ".json" : ".db");
    return (folder / file).string();
}

std::string StorageUtils::getStoragePath(const std::string& name) {
    return getStoragePath(name, GetPersistencyStorageFromManifest());
}

}  // namespace vy::soa::per
