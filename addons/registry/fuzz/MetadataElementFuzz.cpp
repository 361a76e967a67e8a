// Arbitrary bytes as a local metadata file, through every element reader:
// a value or a clear exception, never a crash or a fetch.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "addons/registry/MetadataFileUtils.h"
#include "fl/i18n/utf.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using addons::registry::MetadataFileUtils;
    const std::string name = vy::testing::writeFuzzInput("metadata.xml", data, size);
    const fl::filesystem::upath file(fl::i18n::utf8_to_ustring(name));
    std::string (*const readers[])(const fl::filesystem::upath&) = {
        MetadataFileUtils::getIdentifier,
        MetadataFileUtils::getDisplayType,
        MetadataFileUtils::getVersion,
        MetadataFileUtils::getName,
        MetadataFileUtils::getDownloadUrl,
        MetadataFileUtils::getAuthor,
        MetadataFileUtils::getPreviewImageUrl,
        MetadataFileUtils::getInstallationFolder,
        MetadataFileUtils::getLicenseAgreementUrl,
    };
    for (auto read : readers) {
        try {
            (void)read(file);
        } catch (const std::exception&) {
            // not well formed, or no such element: both are answers
        }
    }
    return 0;
}
