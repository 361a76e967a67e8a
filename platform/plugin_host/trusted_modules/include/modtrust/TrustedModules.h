#pragma once
// Loading plug-in libraries only after a verification strategy accepts them.
//
//   modtrust::PluginReference ref(false, std::make_unique<MyStrategy>());
//   ref.load(u"/opt/plugins/libx.so", "x", u"");   // throws on refusal
//   auto* fn = ref.symbol("createX");
//
// load opens the file once and both verifies and loads that open file (via
// /proc/self/fd/N), so the file checked is the file loaded even if the path
// is replaced meanwhile. A refused file is never handed to dlopen. As glibc
// hands back any loaded library by name, N stays open (in a table of the
// process) while a library may answer to it, and a file loaded again goes
// by its first N: every load gets the library of the file it verified.

#include <cstdarg>
#include <memory>
#include <stdexcept>
#include <string>

namespace modtrust {

class ModTrustException : public std::runtime_error {
public:
    // message = format with its printf-style arguments applied.
    ModTrustException(std::string identifier, const char* format, ...) __attribute__((format(printf, 3, 4)));
    const std::string& identifier() const { return identifier_; }

private:
    std::string identifier_;
};

class IVerificationStrategy {
public:
    virtual ~IVerificationStrategy() = default;
    virtual bool verifyPlugin(const std::u16string& pluginPath) = 0;
    virtual ModTrustException getException(const std::u16string& pluginPath) = 0;
};

class PluginReference {
public:
    // option: make the plug-in's symbols available to later loads (RTLD_GLOBAL).
    PluginReference(bool option, std::unique_ptr<IVerificationStrategy> strategy);
    virtual ~PluginReference();
    PluginReference(const PluginReference&) = delete;
    PluginReference& operator=(const PluginReference&) = delete;

    // Verifies and loads path. Throws the strategy's getException when it
    // refuses, ModTrustException when the file cannot be opened or loaded.
    void load(const std::u16string& path, const std::string& name, const std::u16string& extra);
    bool loaded() const { return handle_ != nullptr; }
    const std::string& name() const { return name_; }
    // The address of a symbol of the loaded plug-in, or nullptr.
    void* symbol(const std::string& symbolName) const;

private:
    bool option_;
    std::unique_ptr<IVerificationStrategy> strategy_;
    void* handle_ = nullptr;
    std::string name_;
};

class IPluginFactory {
public:
    virtual ~IPluginFactory() = default;
    virtual std::unique_ptr<PluginReference> loadPlugin(const std::u16string& path, const std::string& name,
                                                        bool option, const std::u16string& extra) const = 0;
};

}  // namespace modtrust
