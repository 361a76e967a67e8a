// Arbitrary bytes as a served name: the result is refused or a plain name
// directly inside the folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "fl/i18n/utf.h"
#include "fs_services/utils/FileNameUtils.h"

// Only std::invalid_argument counts as a refusal; any other exception escapes and is reported as a
// crash. The folder and the extension are fixed, so just the name varies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    static const fl::filesystem::upath folder(fl::i18n::utf8_to_ustring("/srv/downloads"));
    std::string result;
    try {
        result = fs_services::utils::getNormalizedFileName(folder, name, "zip");
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // Checks the result against the folder with its own path arithmetic, besides the length,
    // leading dot, slash and NUL tests below.
    const auto joined = (std::filesystem::path("/srv/downloads") / result).lexically_normal();
    if (result.empty() || result.size() > 255 || result[0] == '.' || result.find('/') != std::string::npos ||
        result.find('\0') != std::string::npos || joined.parent_path() != "/srv/downloads")
        std::abort();
    return 0;
}
