#pragma once

#include <stdexcept>
#include <string>

namespace vy::soa::per {

// Thrown for a storage name (or application id) that would place the storage
// outside the data folder.
class InvalidStorageName : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class StorageUtils {
public:
    // HOME/.local/soa/per; throws std::logic_error when HOME is not set.
    static std::string getPathForDataStorage();
    // The file of a storage below the data folder: ".json" for the back end
    // "json", ".db" for any other.
    static std::string getStoragePath(const std::string& name, const std::string& backend);
    static std::string getStoragePath(const std::string& name);
};

}  // namespace vy::soa::per
