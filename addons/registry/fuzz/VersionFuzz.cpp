// Dotted version texts of any bytes: parsing never fails, the text form
// parses back to an equal version, and the order stays consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "addOns/utils/Version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t half = size / 2;
    const addOns::utils::Version whole(text), a(text.substr(0, half)), b(text.substr(half));
    if (!(addOns::utils::Version(std::string(whole)) == whole)) std::abort();
    if ((a < b) && (b < a)) std::abort();
    if ((a == b) != !(a != b)) std::abort();
    return 0;
}
