#include "ExchangeLog.h"

namespace agent::nanomsgexchange {

foundation::log::diagnostic_logger& exchangeLog() {
    static foundation::log::diagnostic_logger channel("agent::nanomsgexchange");
    return channel;
}

std::string hex(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value & 0xf]);
        value >>= 4;
    } while (value != 0);
    return out;
}

namespace {
// Made at load time so that no thread races the first use.
[[maybe_unused]] const auto& loadTimeChannel = exchangeLog();
}  // namespace

}  // namespace agent::nanomsgexchange
