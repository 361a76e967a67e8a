// Arbitrary bytes as an option file through both readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "vy/testing/FuzzInput.h"
#include "coder/xcp/InstrOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vy::testing::writeFuzzInput("options.json", data, size);
    // Zero lies outside the accepted range and is not the fallback either, so no input may produce
    // it.
    if (coder::xcp::getPortFromJsonFile(path) == 0) {
        std::abort();
    }
    // The entry put in beforehand shows whether a failed read really empties the map.
    std::map<unsigned int, unsigned int> sections{{1, 1}};
    if (!coder::xcp::getSectionIDMapFromJsonFile(path, sections) && !sections.empty()) {
        std::abort();
    }
    return 0;
}
