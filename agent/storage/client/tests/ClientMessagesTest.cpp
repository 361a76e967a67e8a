// The client library carries the message set: a request goes out and a
// response comes back through it alone.
#include <gtest/gtest.h>

#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorage/messages/Conversions.h"

namespace agent::persistentstorage::messages::test {
namespace {

TEST(ClientMessages, RequestsEncodeAndResponsesDecode) {
    std::vector<RequestItem> requests(1);
    request::getSharedStreamMode ask{1, toWire(boost::uuids::uuid{})};
    requests[0].set_getSharedStreamMode(ask);
    core::transport::Message out;
    encodeAvroMessage(requests, out);
    EXPECT_EQ(out.size(), 1u + 1u + 1u + 16u + 1u);

    const std::vector<std::uint8_t> answer{0x02, 0x1c, 0x02, 0x00, 0x01, 0x00};
    core::transport::Message in(answer);
    std::vector<ResponseItem> responses;
    auto view = in.makeView();
    decodeAvroMessage(responses, view.begin(), view.end());
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].get_getSharedStreamModeResponse().requestId, 1);
    EXPECT_FALSE(responses[0].get_getSharedStreamModeResponse().canWrite);
    EXPECT_TRUE(responses[0].get_getSharedStreamModeResponse().canRead);
}

}  // namespace
}  // namespace agent::persistentstorage::messages::test
