#include "modtrust/TrustedModules.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "fl/i18n/utf.h"

namespace modtrust {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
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
    if (handle_ != nullptr) ::dlclose(handle_);
}

void PluginReference::load(const std::u16string& path, const std::string& name, const std::u16string&) {
    const std::string native = fl::i18n::to_string(path);
    Fd file{::open(native.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw ModTrustException("modtrust:plugin:openFailed", "Cannot open plugin %s", native.c_str());
    // Check and load the one open file: the path may be swapped in between.
    const std::string viaFd = "/proc/self/fd/" + std::to_string(file.fd);
    if (!strategy_ || !strategy_->verifyPlugin(fl::i18n::utf8_to_ustring(viaFd))) {
        if (strategy_) throw strategy_->getException(path);
        throw ModTrustException("modtrust:plugin:noStrategy", "No verification strategy for plugin %s", native.c_str());
    }
    void* handle = ::dlopen(viaFd.c_str(), RTLD_NOW | (option_ ? RTLD_GLOBAL : RTLD_LOCAL));
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw ModTrustException("modtrust:plugin:loadFailed", "Cannot load plugin %s: %s", native.c_str(),
                                reason ? reason : "unknown");
    }
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = handle;
    name_ = name;
}

void* PluginReference::symbol(const std::string& symbolName) const {
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbolName.c_str());
}

}  // namespace modtrust
