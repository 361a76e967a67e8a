// Arbitrary bytes into the answer reader, with and without comments: no
// crash, no read past the end, the output untouched on failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/json/detail/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly size bytes, so the sanitizer sees any read past it.
    std::vector<char> text(data, data + size);
    for (bool comments : {false, true}) {
        foundation::json::Object out{{"sentinel", foundation::json::Value(true)}};
        const char* cursor = text.data();
        const char* end = text.data() + text.size();
        const auto status = foundation::json::detail::parse_object(out, cursor, end, comments);
        if (cursor < text.data() || cursor > end) std::abort();
        if (status != 0 && (out.size() != 1 || out.count("sentinel") != 1)) std::abort();
    }
    return 0;
}
