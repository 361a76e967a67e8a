/*
 * Sets up the daemon's Fast RTPS endpoints over TCP. createTCPServerParticipant makes the
 * participant that listens on a port, StringTopicType registers a bounded string type with it, and
 * CreateSubscriber and CreatePublisher then open topics on it. The type must be registered before
 * an endpoint names it. A failed participant is a null pointer, which the later steps accept: the
 * endpoints come back null and nothing is registered.
 */
#include "Rtps.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <fastrtps/types/DynamicDataFactory.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>

namespace vy::daemon {

using namespace eprosima::fastrtps;
using eprosima::fastdds::rtps::TCPv4TransportDescriptor;

std::string ParticipantAddress() {
    const char* value = std::getenv("TARGET_IP_ADDR");
    std::string address = value ? value : "";
    return address.empty() || address == "127.0.0.1" ? "0.0.0.0" : address;
}

Participant* createTCPServerParticipant(std::int32_t participantId, std::int32_t domainId, const std::string& name,
                                        ParticipantListener* listener, const std::string& address, std::uint16_t port,
                                        const std::vector<std::string>& interfaceWhiteList) {
    try {
        ParticipantAttributes attrs;
        Domain::getDefaultParticipantAttributes(attrs);
        attrs.domainId = static_cast<uint32_t>(domainId);
        // A negative id leaves the choice of a free one to the library.
        if (participantId >= 0) attrs.rtps.participantID = participantId;
        // The library keeps names in fixed strings of 255 characters, so longer ones are cut here,
        // as are the type and topic names in setTopic.
        attrs.rtps.setName(name.substr(0, 255).c_str());
        // With an infinite lease, peers do not drop this participant when its announcements stay
        // away; they are still sent every 5 seconds.
        attrs.rtps.builtin.discovery_config.leaseDuration = c_TimeInfinite;
        attrs.rtps.builtin.discovery_config.leaseDuration_announcementperiod = Duration_t(5, 0);
        // Without the built-in transports, the TCP transport added below is the only one.
        attrs.rtps.useBuiltinTransports = false;

        auto transport = std::make_shared<TCPv4TransportDescriptor>();
        // An empty list sets no restriction on the interfaces.
        for (const auto& entry : interfaceWhiteList) {
            transport->interfaceWhiteList.push_back(entry);
            std::cout << "White-listed " << entry << std::endl;
        }
        if (!address.empty()) {
            int a = 0, b = 0, c = 0, d = 0;
            // An address that is not four numbers leaves the missing parts 0.
            std::sscanf(address.c_str(), "%d%*c%d%*c%d%*c%d", &a, &b, &c, &d);
            transport->set_WAN_address(static_cast<rtps::octet>(a), static_cast<rtps::octet>(b),
                                       static_cast<rtps::octet>(c), static_cast<rtps::octet>(d));
            std::cout << name << " " << domainId << " " << address << ":" << port << std::endl;
        }
        transport->add_listener_port(port);
        attrs.rtps.userTransports.push_back(transport);
        return Domain::createParticipant(attrs, listener);
    } catch (const std::exception& e) {
        std::cerr << "Exception occurred in createTCPServerParticipant :" << e.what() << std::endl;
        return nullptr;
    }
}

namespace {

// Shared by both endpoint kinds, so that their topic kind and reliability match; a reliable reader
// does not match a best-effort writer.
template <typename Attributes>
void setTopic(Attributes& attrs, const std::string& typeName, const std::string& topicName, std::uint8_t durabilityKind,
              std::int32_t historyDepth = kTopicHistoryDepth) {
    attrs.topic.topicKind = rtps::NO_KEY;
    attrs.topic.topicDataType = typeName.substr(0, 255);
    attrs.topic.topicName = topicName.substr(0, 255);
    attrs.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
    attrs.topic.historyQos.depth = historyDepth;
    // A topic without keys has a single instance, so the sample limit can equal the depth.
    // Allocating that many at once avoids growth later; when the history is full, a new sample
    // replaces the oldest.
    attrs.topic.resourceLimitsQos.max_samples = historyDepth;
    attrs.topic.resourceLimitsQos.allocated_samples = historyDepth;
    attrs.qos.m_reliability.kind = RELIABLE_RELIABILITY_QOS;
    attrs.qos.m_durability.kind = static_cast<eprosima::fastdds::dds::DurabilityQosPolicyKind_t>(durabilityKind);
}

}  // namespace

Subscriber* CreateSubscriber(Participant* participant, const std::string& typeName, const std::string& topicName,
                             SubscriberListener* listener, std::uint8_t durabilityKind, std::int32_t historyDepth) {
    if (!participant) return nullptr;
    SubscriberAttributes attrs;
    setTopic(attrs, typeName, topicName, durabilityKind, historyDepth);
    return Domain::createSubscriber(participant, attrs, listener);
}

Publisher* CreatePublisher(Participant* participant, const std::string& typeName, const std::string& topicName,
                           PublisherListener* listener, std::uint8_t durabilityKind, bool manualLiveliness) {
    if (!participant) return nullptr;
    PublisherAttributes attrs;
    setTopic(attrs, typeName, topicName, durabilityKind);
    // A heartbeat tells reliable readers which samples exist, so a lost one may be noticed only
    // after up to 3 seconds.
    attrs.times.heartbeatPeriod = Duration_t(3, 0);
    // Sending happens on a library thread, so a write does not wait for the network.
    attrs.qos.m_publishMode.kind = ASYNCHRONOUS_PUBLISH_MODE;
    if (manualLiveliness) {
        // The publisher then counts as alive only while it writes or asserts its liveliness at
        // least every 5 seconds; a running process alone is not enough.
        attrs.qos.m_liveliness.kind = MANUAL_BY_TOPIC_LIVELINESS_QOS;
        attrs.qos.m_liveliness.lease_duration = Duration_t(5, 0);
    }
    return Domain::createPublisher(participant, attrs, listener);
}

StringTopicType::StringTopicType(Participant* participant, std::uint32_t bound) {
    // Without a participant no sample is created, so code that uses one must check for it.
    if (!participant) return;
    auto* factory = types::DynamicTypeBuilderFactory::get_instance();
    types::DynamicTypeBuilder* builder = factory->create_string_builder(bound);
    types::DynamicType_ptr type = factory->create_type(builder);
    typeSupport.SetDynamicType(type);
    sample = types::DynamicDataFactory::get_instance()->create_data(type);
    // Both topics share the one string type; register it once.
    eprosima::fastdds::dds::TopicDataType* known = nullptr;
    if (!Domain::getRegisteredType(participant, typeSupport.getName(), &known))
        Domain::registerDynamicType(participant, &typeSupport);
}

StringTopicType::~StringTopicType() {
    // Data made by the factory has to go back to it, not to delete.
    if (sample) types::DynamicDataFactory::get_instance()->delete_data(sample);
}

}  // namespace vy::daemon
