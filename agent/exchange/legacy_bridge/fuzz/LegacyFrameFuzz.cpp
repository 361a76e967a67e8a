// Legacy frames as a peer may send them: the frame header, the queueing of
// handleMessage and the directory handler's decoding of the payload.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "LegacyFrame.h"
#include "agent/core/container/ServiceContainer.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/legacyclientsupport/DirectorySupport.h"
#include "agent/legacyclientsupport/LegacyClientSupport.h"

namespace {

using namespace agent;

struct Rig {
    // No transport: every directory call fails at once, so look-ups end in
    // the failure reply and the rest of the payload is still decoded.
    core::container::ServiceContainer container{core::container::ServiceContainer::noTransport(), 1};
    core::serviceutils::Context context{container.getNodeID(), container.generateServiceInstance(), container, nullptr,
                                        [this] { return container.generateRandomUUID(); }};
    nanomsg::NanoMessageConnection connection{container, true, 1 << 20};
    legacyclientsupport::LegacyClientSupport support{context, connection};
    directory::DirectoryServiceClient client{context, std::nullopt};
    legacyclientsupport::DirectorySupport directorySupport{&client};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    core::transport::Message message(data, size);
    (void)rig.support.handleMessage(nanomsg::NanoMsgHeader({1}, 1), message.clone());

    legacyclientsupport::LegacyFrameHeader header;
    std::size_t payload = 0;
    if (size >= 4) {
        try {
            payload = 4 + legacyclientsupport::decodeFrameHeader(data + 4, size - 4, header);
        } catch (const std::exception&) {
            payload = 4;
        }
    }
    try {
        (void)rig.directorySupport.handleRequest(core::transport::Message(data + payload, size - payload), false, {});
    } catch (const std::exception&) {
        // refused payloads and failed look-ups are the expected outcomes
    }
    return 0;
}
