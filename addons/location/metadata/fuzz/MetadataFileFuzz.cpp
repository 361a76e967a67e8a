// Arbitrary bytes as a metadata file, read by each kind's serializer: a
// clear exception or an object, never a crash, a hang or a fetch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fl/i18n/utf.h"
#include "vy/testing/FuzzInput.h"
#include "qv/metadata/MetadataSerializers.h"

namespace {

// Writes the fuzzer's bytes to a file and has six metadata serializers read it in turn. Each read
// runs in its own tolerate call with a fresh object, so a rejected file does not keep the later
// serializers from seeing the same input. Just MetadataSerializerException counts as a proper
// refusal; another exception type escapes and is reported as a crash.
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
    const std::string name = vy::testing::writeFuzzInput("metadata.xml", data, size);
    const fl::filesystem::upath file(fl::i18n::utf8_to_ustring(name));
    // Handed to the serializers that take a root folder; it is a fixed name, so results do not
    // depend on where the input file lies.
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
