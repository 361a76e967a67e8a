#pragma once
// Accepts a plug-in binary only when its code signature verifies against the
// default trust store under the latest attribute-pinning rules.
//
//   modtrust::CodeSignedPluginFactory factory;
//   auto ref = factory.loadPlugin(u"/opt/plugins/libx.so", "x", false, u"");
//
// A refusal is logged at level 8 on the channel "modtrust::VerificationStrategy"
// ("Failed to verify plugin <path> with error code <n>"); a verifier
// CodesigningException counts as a refusal. Strategies and factories hold no
// state and may be used from several threads.

#include <memory>
#include <string>

#include "modtrust/TrustedModules.h"

namespace modtrust {

class CodeSignedVerificationStrategy : public IVerificationStrategy {
public:
    ~CodeSignedVerificationStrategy() override;
    bool verifyPlugin(const std::u16string& pluginPath) override;
    // "benchkit:plugin:codesignVerificationFailed", returned, not thrown.
    ModTrustException getException(const std::u16string& pluginPath) override;
};

class CodeSignedPluginFactory : public IPluginFactory {
public:
    ~CodeSignedPluginFactory() override;
    // A reference bound to a new CodeSignedVerificationStrategy, loaded;
    // throws what the load throws, with the reference destroyed.
    std::unique_ptr<PluginReference> loadPlugin(const std::u16string& path, const std::string& name, bool option,
                                                const std::u16string& extra) const override;
};

}  // namespace modtrust
