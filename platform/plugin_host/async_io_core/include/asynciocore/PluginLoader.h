#pragma once
// Plug-in loading of the asynchronous-I/O kit: a loader holds one plug-in
// loaded through a trusted-module factory, which decides how it is checked.
//
//   asynciocore::PluginLoader loader(u"/opt/io/libdev.so", "dev", factory, u"");
//   auto* create = loader.symbol("createDevice");
//
// The factory must outlive the loaders made with it.

#include <memory>
#include <string>

#include "modtrust/TrustedModules.h"

namespace asynciocore {

class PluginLoader {
public:
    // Loads through factory; throws what the factory throws.
    PluginLoader(const std::u16string& path, const std::string& name, const modtrust::IPluginFactory& factory,
                 const std::u16string& extra);
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    const std::string& name() const { return name_; }
    void* symbol(const std::string& symbolName) const { return reference_->symbol(symbolName); }

private:
    std::string name_;
    std::unique_ptr<modtrust::PluginReference> reference_;
};

class IPluginFactory {
public:
    virtual ~IPluginFactory() = default;
    virtual std::unique_ptr<PluginLoader> loadPlugin(const std::u16string& path, const std::string& name,
                                                     const std::u16string& extra) const = 0;
};

}  // namespace asynciocore
