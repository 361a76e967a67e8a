// Arbitrary bytes as a message catalogue file: parsed or refused with a
// CatalogError, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fl/i18n/MessageCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto catalog = fl::i18n::MessageCatalog::parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
        try {
            (void)catalog.get_message("setupActionLabel");
        } catch (const fl::i18n::CatalogError&) {
        }
    } catch (const fl::i18n::CatalogError&) {
    }
    return 0;
}
