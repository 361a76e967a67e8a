/*
 * Subscribes to one string topic over loopback UDP and stores the samples unchanged for polling or
 * waiting callers. The constructor builds participant, type and subscriber in that order; library
 * callbacks then update the match flag and the sample list under one mutex and wake the waiting
 * calls. hexBytes makes stored samples printable.
 */
#include "vy/testing/DdsStringReader.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/Domain.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <fastrtps/participant/Participant.h>
#include <fastrtps/subscriber/SampleInfo.h>
#include <fastrtps/subscriber/Subscriber.h>
#include <fastrtps/subscriber/SubscriberListener.h>
#include <fastrtps/types/DynamicData.h>
#include <fastrtps/types/DynamicDataFactory.h>
#include <fastrtps/types/DynamicPubSubType.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/utils/IPLocator.h>

namespace vy::testing {

using namespace eprosima::fastrtps;

// matched and samples are shared with the library's threads and touched only under mutex, while
// sample is the buffer the data callback reads into, outside that lock.
struct DdsStringReader::Impl : public SubscriberListener {
    Participant* participant = nullptr;
    types::DynamicPubSubType typeSupport;
    types::DynamicData* sample = nullptr;
    Subscriber* subscriber = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    bool matched = false;
    std::vector<std::string> samples;

    void onSubscriptionMatched(Subscriber*, rtps::MatchingInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Any other status is a lost match, so the flag drops back to false when the writer goes
        // away.
        matched = info.status == rtps::MATCHED_MATCHING;
        changed.notify_all();
    }
    void onNewDataMessage(Subscriber* sub) override {
        // Taken outside our lock: the library calls back under the reader's
        // own lock, and taking under ours too would order the two both ways.
        std::vector<std::string> taken;
        SampleInfo_t info;
        // One callback can stand for several samples, so the loop empties the reader; notices
        // without data are skipped.
        while (sub->takeNextData(sample, &info))
            if (info.sampleKind == rtps::ALIVE) taken.push_back(sample->get_string_value(MEMBER_ID_INVALID));
        std::lock_guard<std::mutex> lock(mutex);
        samples.insert(samples.end(), taken.begin(), taken.end());
        changed.notify_all();
    }
};

DdsStringReader::DdsStringReader(const std::string& topicName, std::uint32_t stringBound)
    : impl_(std::make_unique<Impl>()) {
    ParticipantAttributes attrs;
    Domain::getDefaultParticipantAttributes(attrs);
    attrs.domainId = 0;
    attrs.rtps.setName("ExecutionManagerReader");
    // Longer than any wait of the writer under test: a stopped reader stays matched.
    attrs.rtps.builtin.discovery_config.leaseDuration = Duration_t(60, 0);
    attrs.rtps.builtin.discovery_config.leaseDuration_announcementperiod = Duration_t(0, 250000000);
    attrs.rtps.useBuiltinTransports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.push_back("127.0.0.1");
    attrs.rtps.userTransports.push_back(udp);
    rtps::Locator_t group;
    group.kind = LOCATOR_KIND_UDPv4;
    rtps::IPLocator::setIPv4(group, "224.0.0.1");
    group.port = 22255;
    // The same group serves both lists: the metatraffic one carries discovery, the default one the
    // samples themselves.
    attrs.rtps.builtin.metatrafficMulticastLocatorList.push_back(group);
    attrs.rtps.defaultMulticastLocatorList.push_back(group);
    impl_->participant = Domain::createParticipant(attrs);
    if (!impl_->participant) return;

    auto* factory = types::DynamicTypeBuilderFactory::get_instance();
    types::DynamicType_ptr type = factory->create_type(factory->create_string_builder(stringBound));
    impl_->typeSupport.SetDynamicType(type);
    // Has to exist before the subscriber does, as the data callback may run at once.
    impl_->sample = types::DynamicDataFactory::get_instance()->create_data(type);
    Domain::registerDynamicType(impl_->participant, &impl_->typeSupport);

    SubscriberAttributes sub;
    sub.topic.topicKind = rtps::NO_KEY;
    sub.topic.topicDataType = impl_->typeSupport.getName();
    sub.topic.topicName = topicName;
    sub.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
    sub.topic.historyQos.depth = 2048;
    sub.topic.resourceLimitsQos.max_samples = 2048;
    sub.topic.resourceLimitsQos.allocated_samples = 2048;
    sub.qos.m_reliability.kind = RELIABLE_RELIABILITY_QOS;
    // Asks for samples written before this reader joined. A writer that offers only volatile
    // durability does not match such a request.
    sub.qos.m_durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    impl_->subscriber = Domain::createSubscriber(impl_->participant, sub, impl_.get());
}

// Removing the participant first ends the callbacks, which read into sample and use the registered
// type support.
DdsStringReader::~DdsStringReader() {
    if (impl_->participant) Domain::removeParticipant(impl_->participant);
    if (impl_->sample) types::DynamicDataFactory::get_instance()->delete_data(impl_->sample);
}

bool DdsStringReader::valid() const { return impl_->participant && impl_->subscriber; }

bool DdsStringReader::WaitMatched(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [this] { return impl_->matched; });
}

std::vector<std::string> DdsStringReader::Samples() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->samples;
}

// Counts everything since construction, as samples is never cleared, so later waits need the
// running total; a count of 0 returns true at once.
bool DdsStringReader::WaitSamples(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->samples.size() >= count; });
}

std::string hexBytes(const std::string& bytes) {
    std::string out;
    char digits[4];
    for (unsigned char b : bytes) {
        // The loop variable is unsigned so that byte ff prints as ff, not sign-extended. A space,
        // two digits and the terminator fill the four chars of digits exactly.
        std::snprintf(digits, sizeof digits, out.empty() ? "%02x" : " %02x", b);
        out += digits;
    }
    return out;
}

}  // namespace vy::testing
