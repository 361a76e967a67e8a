#pragma once
// One frame for the kit's video-writer device, which reads the frame from
// the members below: their order and widths are fixed.
//
//   video::DataBuffer* frame = ...;        // from a converter
//   write(frame->data.get(), frame->numElements);
//   frame->destroy();

#include <cstdint>
#include <memory>

#include "asyncioplugin/interfaces/IDataBuffer.h"

namespace video {

// Extra per-frame data of the device; its first member is an owned array.
struct AuxiliaryBlock {
    std::unique_ptr<std::uint8_t[]> data;
};

class DataBuffer : public asyncioplugin::interfaces::IDataBuffer {
public:
    // One frame per buffer.
    std::uint64_t getCount() const override { return 1; }
    void destroy() override { delete this; }
    // Frees data, and the auxiliary block's array before the block.
    ~DataBuffer() override = default;

    std::unique_ptr<std::uint8_t[]> data;  // the frame bytes
    std::uint64_t numElements = 0;         // height * width * numBands
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::int32_t code = 0;
    std::uint64_t numBands = 0;
    std::unique_ptr<AuxiliaryBlock> auxiliary;  // null when the frame has none
};

}  // namespace video
