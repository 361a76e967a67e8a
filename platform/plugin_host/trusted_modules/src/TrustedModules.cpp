#include "modtrust/TrustedModules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "fl/i18n/utf.h"
#include "vy/internal/UniqueFd.h"

namespace modtrust {
namespace {

using vy::internal::UniqueFd;

std::string procName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The libraries loaded through "/proc/self/fd/N" names. glibc hands back an
// already-loaded library for any name it answers to (the one it was loaded
// by, or one a later dlopen of the same file added), whatever file N holds
// by then. So each file is loaded by one name only, and the descriptor
// behind it stays open for as long as a library may answer to it: no other
// file can get that N meanwhile.
class LoadedFiles {
public:
    // Never destroyed: references may still unload their libraries at exit.
    static LoadedFiles& instance() {
        static LoadedFiles& files = *new LoadedFiles;
        return files;
    }

    // dlopen of the verified file open as file; nullptr when that fails
    // (dlerror says why) or file cannot be identified.
    void* open(UniqueFd file, int flags) {
        struct stat st;
        if (::fstat(file.get(), &st) != 0) return nullptr;
        const FileId id{st.st_dev, st.st_ino};
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto [it, fresh] = files_.try_emplace(id);
        Entry& entry = it->second;
        if (fresh) entry.fd = std::move(file);  // else file goes by the name it was loaded by before
        void* handle = ::dlopen(procName(entry.fd.get()).c_str(), flags);
        if (handle == nullptr) {
            if (fresh) files_.erase(it);
            return nullptr;
        }
        ++entry.users;
        handles_[handle] = id;
        return handle;
    }

    void close(void* handle) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ::dlclose(handle);
        auto known = handles_.find(handle);
        if (known == handles_.end()) return;
        auto it = files_.find(known->second);
        if (--it->second.users > 0) return;
        // A library that could not be unloaded keeps its name, so its
        // descriptor stays open; it serves the next load of the same file.
        if (void* resident = ::dlopen(procName(it->second.fd.get()).c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            ::dlclose(resident);
            return;
        }
        files_.erase(it);
        handles_.erase(known);
    }

private:
    using FileId = std::pair<dev_t, ino_t>;
    struct Entry {
        UniqueFd fd;
        int users = 0;
    };
    std::recursive_mutex mutex_;  // a plug-in's constructor may load another
    std::map<FileId, Entry> files_;
    std::map<void*, FileId> handles_;
};

std::string vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) return format;
    std::vector<char> buffer(std::size_t(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), std::size_t(n));
}

}  // namespace

ModTrustException::ModTrustException(std::string identifier, const char* format, ...)
    : std::runtime_error(std::string()), identifier_(std::move(identifier)) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    static_cast<std::runtime_error&>(*this) = std::runtime_error(text);
}

PluginReference::PluginReference(bool option, std::unique_ptr<IVerificationStrategy> strategy)
    : option_(option), strategy_(std::move(strategy)) {}

PluginReference::~PluginReference() {
    if (handle_ != nullptr) LoadedFiles::instance().close(handle_);
}

void PluginReference::load(const std::u16string& path, const std::string& name, const std::u16string&) {
    const std::string native = fl::i18n::to_string(path);
    UniqueFd file(::open(native.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw ModTrustException("modtrust:plugin:openFailed", "Cannot open plugin %s", native.c_str());
    // Check and load the one open file: the path may be swapped in between.
    if (!strategy_ || !strategy_->verifyPlugin(fl::i18n::utf8_to_ustring(procName(file.get())))) {
        if (strategy_) throw strategy_->getException(path);
        throw ModTrustException("modtrust:plugin:noStrategy", "No verification strategy for plugin %s", native.c_str());
    }
    void* handle = LoadedFiles::instance().open(std::move(file), RTLD_NOW | (option_ ? RTLD_GLOBAL : RTLD_LOCAL));
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw ModTrustException("modtrust:plugin:loadFailed", "Cannot load plugin %s: %s", native.c_str(),
                                reason ? reason : "unknown");
    }
    if (handle_ != nullptr) LoadedFiles::instance().close(handle_);
    handle_ = handle;
    name_ = name;
}

void* PluginReference::symbol(const std::string& symbolName) const {
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbolName.c_str());
}

}  // namespace modtrust
