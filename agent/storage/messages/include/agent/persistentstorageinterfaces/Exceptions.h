#pragma once
// What the storage engine throws when a location is not what an operation
// needs. Each carries one UTF-8 text.

#include <stdexcept>
#include <string>

namespace agent::persistentstorageinterfaces {

// "<resolved path> is not a folder"
class FolderNotFound : public std::runtime_error {
public:
    explicit FolderNotFound(const std::string& path) : std::runtime_error(path + " is not a folder") {}
};

// "<resolved path> is not a file"
class FileNotFound : public std::runtime_error {
public:
    explicit FileNotFound(const std::string& path) : std::runtime_error(path + " is not a file") {}
};

// "<requested path> does not exist"
class ResourceNotFound : public std::runtime_error {
public:
    explicit ResourceNotFound(const std::string& path) : std::runtime_error(path + " does not exist") {}
};

}  // namespace agent::persistentstorageinterfaces
