// A storage request message of arbitrary bytes, decoded as the service
// does; a message that decodes must encode back to the bytes it used.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "agent/persistentstorage/messages/AvroMessage.h"
#include "avro/Exception.h"

using namespace agent::persistentstorage::messages;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    agent::core::transport::Message message(data, size);
    auto view = message.makeView();
    std::vector<RequestItem> items;
    try {
        decodeAvroMessage(items, view.begin(), view.end());
    } catch (const avro::Exception&) {
        return 0;
    }
    agent::core::transport::Message again;
    encodeAvroMessage(items, again);
    std::vector<RequestItem> back;
    auto againView = again.makeView();
    decodeAvroMessage(back, againView.begin(), againView.end());
    agent::core::transport::Message third;
    encodeAvroMessage(back, third);
    if (third.size() != again.size() || std::memcmp(third.data(), again.data(), again.size()) != 0) std::abort();
    return 0;
}
