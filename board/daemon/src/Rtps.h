#pragma once
// Fast DDS building blocks of the daemon's channels: a TCP server
// participant, the bounded string topic type and the topic settings.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fastrtps/Domain.h>
#include <fastrtps/participant/Participant.h>
#include <fastrtps/participant/ParticipantListener.h>
#include <fastrtps/publisher/Publisher.h>
#include <fastrtps/publisher/PublisherListener.h>
#include <fastrtps/subscriber/SampleInfo.h>
#include <fastrtps/subscriber/Subscriber.h>
#include <fastrtps/subscriber/SubscriberListener.h>
#include <fastrtps/types/DynamicData.h>
#include <fastrtps/types/DynamicPubSubType.h>

namespace vy::daemon {

// The participants' WAN address: "TARGET_IP_ADDR", except that unset, empty
// or "127.0.0.1" give "0.0.0.0".
std::string ParticipantAddress();

eprosima::fastrtps::Participant* createTCPServerParticipant(std::int32_t participantId, std::int32_t domainId,
                                                            const std::string& name,
                                                            eprosima::fastrtps::ParticipantListener* listener,
                                                            const std::string& address, std::uint16_t port,
                                                            const std::vector<std::string>& interfaceWhiteList);

// The topics' history depth and sample limit.
constexpr std::int32_t kTopicHistoryDepth = 2048;

// historyDepth: a reader may keep fewer samples than the topic's depth; what
// it holds untaken (each sample's buffer included) stays allocated.
eprosima::fastrtps::Subscriber* CreateSubscriber(eprosima::fastrtps::Participant* participant,
                                                 const std::string& typeName, const std::string& topicName,
                                                 eprosima::fastrtps::SubscriberListener* listener,
                                                 std::uint8_t durabilityKind,
                                                 std::int32_t historyDepth = kTopicHistoryDepth);

eprosima::fastrtps::Publisher* CreatePublisher(eprosima::fastrtps::Participant* participant,
                                               const std::string& typeName, const std::string& topicName,
                                               eprosima::fastrtps::PublisherListener* listener,
                                               std::uint8_t durabilityKind, bool manualLiveliness);

// A bounded string type registered with a participant, with one reusable sample.
class StringTopicType {
public:
    StringTopicType(eprosima::fastrtps::Participant* participant, std::uint32_t bound);
    ~StringTopicType();
    StringTopicType(const StringTopicType&) = delete;
    StringTopicType& operator=(const StringTopicType&) = delete;

    std::string typeName() const { return typeSupport.getName() ? typeSupport.getName() : ""; }

    eprosima::fastrtps::types::DynamicData* sample = nullptr;
    eprosima::fastrtps::types::DynamicPubSubType typeSupport;
};

}  // namespace vy::daemon
