// A plug-in host that loads only code-signed plug-ins: each plug-in given is
// verified against the trust anchors of CA_FILE before any of its code runs.
//   plugin_loader CA_FILE SYMBOL PLUGIN...
// For each plug-in prints "loaded PLUGIN: SYMBOL() = <value>" (the value its
// int SYMBOL() returns) or "refused PLUGIN: <reason>". Exits 0 when every
// plug-in was loaded, 1 otherwise.
#include <cstdio>
#include <exception>
#include <string>

#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "modtrust/CodeSignedVerificationStrategy.h"

namespace {

bool load(const std::string& path, const std::string& symbol) {
    modtrust::CodeSignedPluginFactory factory;
    try {
        auto reference = factory.loadPlugin(fl::i18n::utf8_to_ustring(path), "demo", false, u"");
        if (!reference || !reference->loaded()) return std::printf("refused %s: not loaded\n", path.c_str()), false;
        auto fn = reinterpret_cast<int (*)()>(reference->symbol(symbol));
        if (!fn) return std::printf("loaded %s: no %s\n", path.c_str(), symbol.c_str()), false;
        std::printf("loaded %s: %s() = %d\n", path.c_str(), symbol.c_str(), fn());
        return true;
    } catch (const std::exception& e) {
        std::printf("refused %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: plugin_loader CA_FILE SYMBOL PLUGIN...\n");
        return 2;
    }
    foundation::certificates::TrustStore::setDefaultAnchorFile(argv[1]);
    bool all = true;
    for (int i = 3; i < argc; ++i) all = load(argv[i], argv[2]) && all;
    return all ? 0 : 1;
}
