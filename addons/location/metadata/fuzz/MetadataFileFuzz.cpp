// Arbitrary bytes as a metadata file, read by each kind's serializer: a
// clear exception or an object, never a crash, a hang or a fetch.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fl/i18n/utf.h"
#include "qv/metadata/MetadataSerializers.h"

namespace {

const std::string& scratchFile() {
    static const std::string file = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/metafuzzXXXXXX";
        const char* made = mkdtemp(dir.data());
        return std::string(made ? made : ".") + "/metadata.xml";
    }();
    return file;
}

template <class F>
void tolerate(F f) {
    try {
        f();
    } catch (const qv::metadata::MetadataSerializerException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qv::metadata;
    const std::string& name = scratchFile();
    if (FILE* out = std::fopen(name.c_str(), "wb")) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    const fl::filesystem::upath file(fl::i18n::utf8_to_ustring(name));
    const fl::filesystem::upath root(u"/addon/root");
    tolerate([&] {
        AddonCoreMetadataImpl m;
        AddonCoreMetadataSerializerLibXML2().fromMetadataFile(file, m, root);
    });
    tolerate([&] {
        CompatibilityMetadataImpl m;
        CompatibilityMetadataSerializerLibXML2().fromMetadataFile(file, m);
    });
    tolerate([&] {
        IncludedAppsMetadataImpl m;
        IncludedAppsMetadataSerializerLibXML2().fromMetadataFile(file, m);
    });
    tolerate([&] {
        PathMetadataImpl m;
        PathMetadataSerializerLibXML2().fromMetadataFile(file, m, root);
    });
    tolerate([&] {
        DocumentationMetadataImpl m;
        DocumentationMetadataSerializerLibXML2().fromMetadataFile(file, m, root);
    });
    tolerate([&] {
        AddonDependencyMetadataImpl m;
        AddonDependencyMetadataSerializerLibXML2().fromMetadataFile(file, m);
    });
    return 0;
}
