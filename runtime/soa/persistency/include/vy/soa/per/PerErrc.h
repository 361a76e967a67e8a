#pragma once

#include <cstdint>

namespace vy::soa::per {

// Result codes of the key-value storages.
enum class [[nodiscard]] PerErrc : std::uint8_t{
    kOk = 0,
    kStorageNotFound = 1,  // nothing stored at the storage path, or the name leaves the data folder
    kKeyNotFound = 2,
    kStorageFailure = 4,  // not open, a file or database operation failed, or an exception was caught
    kDataCorrupted = 5,   // JSON store: the stored file cannot be used
    kNoStoredData = 9,    // the storage starts without previous data
    kStorageBusy = 10,    // reset of a storage that is open in this process
    kOutOfSpace = 12,     // JSON store: the device is full
};

}  // namespace vy::soa::per
