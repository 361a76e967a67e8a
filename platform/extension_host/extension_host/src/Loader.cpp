/*
 * Wraps the platform's shared library calls behind LoadedLibrary, with one Library class per
 * platform. The constructor loads and the destructor unloads, so an address from symbol is good
 * only while the object lives.
 */
#include "Loader.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace extension_host {
namespace {

#if defined(_WIN32)
std::wstring widen(const std::string& path) {
    // With -1 the length includes the terminating zero, so a.dll gives 6 and pop_back below drops
    // the extra unit. A failed conversion gives 0 and an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 0, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &out[0], n);
    if (!out.empty()) out.pop_back();
    return out;
}

class Library : public LoadedLibrary {
public:
    explicit Library(const std::string& path) : module_(LoadLibraryW(widen(path).c_str())) {
        if (module_ == nullptr)
            throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
    }
    ~Library() override { FreeLibrary(module_); }
    void* symbol(const char* name) const override {
        FARPROC p = GetProcAddress(module_, name);
        if (p == nullptr) throw std::runtime_error(std::string("no symbol ") + name);
        return reinterpret_cast<void*>(p);
    }

private:
    HMODULE module_;
};
#else
class Library : public LoadedLibrary {
public:
    // RTLD_NOW makes an unresolved function fail here, with the loader's text, instead of at its
    // first call. RTLD_LOCAL keeps the exports from resolving references in libraries loaded
    // later.
    explicit Library(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    }
    ~Library() override { dlclose(handle_); }
    void* symbol(const char* name) const override {
        void* p = dlsym(handle_, name);
        if (p == nullptr) throw std::runtime_error(std::string("no symbol ") + name);
        return p;
    }

private:
    void* handle_;
};
#endif

}  // namespace

std::unique_ptr<LoadedLibrary> loadLibrary(const std::string& path) { return std::make_unique<Library>(path); }

}  // namespace extension_host
