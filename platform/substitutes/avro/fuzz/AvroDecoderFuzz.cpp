// Decodes arbitrary bytes as a few record shapes, from memory (known size)
// and through a std::istream (unknown size); only avro::Exception may leave.
#include <cstddef>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "avro/Exception.h"
#include "avro/Specific.h"

namespace {

using Nested = std::vector<std::map<std::string, std::vector<std::vector<uint8_t>>>>;

template <typename T>
void decodeFrom(avro::InputStream& in) {
    auto d = avro::binaryDecoder();
    d->init(in);
    try {
        T value{};
        avro::decode(*d, value);
        // a union and fixed after the record, to reach the index readers
        if (d->decodeUnionIndex() == 1) d->skipString();
        uint8_t fixed[16];
        d->decodeFixed(fixed, sizeof fixed);
        (void)d->decodeEnum();
        (void)d->decodeInt();
        (void)d->decodeBool();
    } catch (const avro::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto memory = avro::memoryInputStream(data, size);
    decodeFrom<Nested>(*memory);
    std::istringstream s(std::string(reinterpret_cast<const char*>(data), size));
    auto stream = avro::istreamInputStream(s, 7);
    decodeFrom<std::vector<std::string>>(*stream);
    return 0;
}
