// The runner's call descriptions: any text either builds its arrays or is
// refused with DescriptionError; nothing else may escape.

#include <cstddef>
#include <cstdint>
#include <string>

#include "extension_host/Description.h"
#include "extension_host/ExtensionModule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        extension_host::CallDescription call =
            extension_host::parseDescription(std::string(reinterpret_cast<const char*>(data), size));
        for (const auto& in : call.inputs) (void)extension_host::toText(in.get());
    } catch (const extension_host::DescriptionError&) {
    }
    return 0;
}
