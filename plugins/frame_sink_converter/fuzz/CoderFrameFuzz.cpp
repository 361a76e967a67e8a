// Arbitrary frames for the converter: three dimension values (8 bytes each)
// and the frame bytes after them. An accepted frame never claims more bytes
// than its Data array holds; a refused one keeps its array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asyncioplugin/interfaces/ContractFailure.h"
#include "asyncioplugin/kit/device/TPointerProperty.h"
#include "video/DataBuffer.h"
#include "writer/CoderConverter.h"

extern "C" int createConverter(asyncioplugin::interfaces::converter::IConverter** out);

namespace {

using asyncioplugin::kit::device::TPointerProperty;

// Copied with memcpy because the input need not be aligned for a double. Any bit pattern may
// arrive, including NaN, infinities and negative values.
std::unique_ptr<TPointerProperty<double>> dimension(const char* name, const std::uint8_t* bytes) {
    auto value = std::make_unique<double[]>(1);
    std::memcpy(value.get(), bytes, sizeof(double));
    return std::make_unique<TPointerProperty<double>>(name, std::move(value), 1);
}

// Aborts rather than asserts, so the check also holds in builds with NDEBUG.
void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static asyncioplugin::interfaces::converter::IConverter* converter = [] {
        asyncioplugin::interfaces::converter::IConverter* c = nullptr;
        createConverter(&c);
        return c;
    }();
    // Exactly 24 bytes is still a valid input: it gives three dimensions and an empty Data array.
    // With 30 bytes, 6 are left for the frame.
    if (size < 3 * sizeof(double)) return 0;
    auto height = dimension("Height", input), width = dimension("Width", input + 8);
    auto bands = dimension("NumBands", input + 16);
    const std::size_t bytes = size - 24;
    auto array = std::make_unique<unsigned char[]>(bytes);
    if (bytes > 0) std::memcpy(array.get(), input + 24, bytes);
    // Noted before the array moves into the property; moving a unique_ptr keeps the address, so it
    // later shows whether the same array was passed on or kept.
    const unsigned char* raw = array.get();
    TPointerProperty<unsigned char> data("Data", std::move(array), bytes);
    const writer::CoderPropertyList list{
        {"Height", height.get()}, {"Width", width.get()}, {"NumBands", bands.get()}, {"Data", &data}};
    try {
        auto* frame = static_cast<video::DataBuffer*>(converter->convertDataFromClient(&list));
        check(frame->data.get() == raw && frame->numElements <= bytes && data.data == nullptr && data.count == 0);
        // The frame holds the truncated dimensions: 2.9, 3 and 1 become 2 * 3 * 1 = 6 elements.
        check(frame->height * frame->width * frame->numBands == frame->numElements);
        frame->destroy();
    } catch (const asyncioplugin::interfaces::ContractFailure&) {
        // A refusal has to come before the array is moved. Exceptions of other types are not
        // caught and end the run as a finding.
        check(data.data.get() == raw && data.count == bytes);
    }
    return 0;
}
