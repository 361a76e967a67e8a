#pragma once
// The one place that knows how the platform loads a shared library.

#include <memory>
#include <string>

namespace extension_host {

class LoadedLibrary {
public:
    virtual ~LoadedLibrary() = default;
    // The address of an exported symbol; std::runtime_error when missing.
    virtual void* symbol(const char* name) const = 0;
};

// std::runtime_error with the platform's text when the library does not load.
std::unique_ptr<LoadedLibrary> loadLibrary(const std::string& path);

}  // namespace extension_host
