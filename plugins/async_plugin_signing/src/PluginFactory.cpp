/*
 * Makes kit loaders that all borrow the one code-signed factory held here.
 */
#include "asynciocore/code_signature/PluginFactory.h"

#include "modtrust/CodeSignedVerificationStrategy.h"

namespace asynciocore::code_signature {

PluginFactory::PluginFactory() : codeSigned_(std::make_unique<modtrust::CodeSignedPluginFactory>()) {}

// Defined here because deleting the held factory needs its complete type, which the header only
// forward-declares.
PluginFactory::~PluginFactory() = default;

std::unique_ptr<PluginLoader> PluginFactory::loadPlugin(const std::u16string& path, const std::string& name,
                                                        const std::u16string& extra) const {
    return std::make_unique<PluginLoader>(path, name, *codeSigned_, extra);
}

}  // namespace asynciocore::code_signature
