#pragma once
// The asynchronous-I/O kit's plug-in factory whose loaders load only plug-ins
// whose code signature verifies (modtrust::CodeSignedPluginFactory).
//
//   asynciocore::code_signature::PluginFactory factory;
//   auto loader = factory.loadPlugin(u"/opt/io/libdev.so", "dev", u"");  // throws on refusal

#include <memory>
#include <string>

#include "asynciocore/PluginLoader.h"

namespace modtrust {
class CodeSignedPluginFactory;
}

namespace asynciocore::code_signature {

class PluginFactory : public asynciocore::IPluginFactory {
public:
    PluginFactory();
    ~PluginFactory() override;
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    // A loader with the held code-signed factory behind it; throws what
    // loading throws, with nothing left loaded.
    std::unique_ptr<PluginLoader> loadPlugin(const std::u16string& path, const std::string& name,
                                             const std::u16string& extra) const override;

private:
    std::unique_ptr<modtrust::CodeSignedPluginFactory> codeSigned_;
};

}  // namespace asynciocore::code_signature
