/*
 * Exchanges coded string samples with a daemon over Fast DDS on loopback TCP and keeps what comes
 * back for callers to inspect or wait on. Outgoing samples go through Encode and SendRaw. Incoming
 * ones arrive on library threads, are decoded by takeAll and appended to a list under a mutex, and
 * a condition variable then wakes the waiting calls. The endpoints keep no samples for late
 * joiners, so waitMatched has to succeed before the first Send.
 */
#include "vy/testing/DdsHost.h"

#include <algorithm>

#include <fastdds/rtps/transport/TCPv4TransportDescriptor.h>
#include <fastrtps/Domain.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/attributes/SubscriberAttributes.h>
#include <fastrtps/participant/Participant.h>
#include <fastrtps/publisher/Publisher.h>
#include <fastrtps/publisher/PublisherListener.h>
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

namespace {

// Takes every waiting sample. Called from the reader's callback, which the
// library serialises under the reader's own lock: taking under a lock of ours
// as well would order the two locks both ways.
std::vector<DaemonReply> takeAll(Subscriber* sub, types::DynamicData* sample) {
    std::vector<DaemonReply> taken;
    SampleInfo_t info;
    while (sub->takeNextData(sample, &info)) {
        if (info.sampleKind != rtps::ALIVE) continue;
        DaemonReply reply;
        reply.raw = sample->get_string_value(MEMBER_ID_INVALID);
        // Decode reads reply.raw while filling the same reply, which works because it writes only
        // code and text. A sample too short to decode is kept with code -1, empty text and its raw
        // bytes.
        if (!DdsHost::Decode(reply.raw, reply)) reply.code = -1;
        taken.push_back(std::move(reply));
    }
    return taken;
}

// The log topic's reader, on a participant of its own (another domain).
struct LogReader : public SubscriberListener {
    Participant* participant = nullptr;
    types::DynamicPubSubType typeSupport;
    types::DynamicData* sample = nullptr;
    Subscriber* subscriber = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    bool matched = false;
    std::vector<DaemonReply> samples;

    void onSubscriptionMatched(Subscriber*, rtps::MatchingInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        matched = info.status == rtps::MATCHED_MATCHING;
        changed.notify_all();
    }
    void onNewDataMessage(Subscriber* sub) override {
        auto taken = takeAll(sub, sample);
        std::lock_guard<std::mutex> lock(mutex);
        samples.insert(samples.end(), taken.begin(), taken.end());
        changed.notify_all();
    }
};

}  // namespace

// Holds the control side and is itself the listener of both writer and reader. One condition
// variable serves both match flags and the replies, so a waiter can wake for an unrelated event
// and must recheck its condition.
struct DdsHost::Impl : public PublisherListener, public SubscriberListener {
    LogReader log;

    Participant* participant = nullptr;
    types::DynamicPubSubType typeSupport;
    types::DynamicData* outSample = nullptr;
    // Of a string type with a far larger bound, for samples past the topic's.
    types::DynamicData* oversizedSample = nullptr;
    types::DynamicData* inSample = nullptr;
    Publisher* publisher = nullptr;
    Subscriber* subscriber = nullptr;

    std::mutex mutex;
    std::condition_variable changed;
    bool writerMatched = false;
    bool readerMatched = false;
    std::vector<DaemonReply> replies;
    // Serialises senders, who share outSample and oversizedSample. It is separate from mutex so
    // that a write that blocks does not stop the callbacks from storing replies.
    std::mutex writeMutex;

    void onPublicationMatched(Publisher*, rtps::MatchingInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        writerMatched = info.status == rtps::MATCHED_MATCHING;
        changed.notify_all();
    }
    void onSubscriptionMatched(Subscriber*, rtps::MatchingInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex);
        readerMatched = info.status == rtps::MATCHED_MATCHING;
        changed.notify_all();
    }
    void onNewDataMessage(Subscriber* sub) override {
        auto taken = takeAll(sub, inSample);
        std::lock_guard<std::mutex> lock(mutex);
        replies.insert(replies.end(), taken.begin(), taken.end());
        changed.notify_all();
    }
};

namespace {

template <typename Attributes>
void topicSettings(Attributes& attrs, const std::string& typeName, const std::string& topicName) {
    attrs.topic.topicKind = rtps::NO_KEY;
    attrs.topic.topicDataType = typeName;
    attrs.topic.topicName = topicName;
    attrs.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
    // Without a key all samples share one history, so past 2048 the oldest gives way to the
    // newest; max_samples must not be below the depth.
    attrs.topic.historyQos.depth = 2048;
    attrs.topic.resourceLimitsQos.max_samples = 2048;
    attrs.topic.resourceLimitsQos.allocated_samples = 2048;
    attrs.qos.m_reliability.kind = RELIABLE_RELIABILITY_QOS;
    attrs.qos.m_durability.kind = VOLATILE_DURABILITY_QOS;
}

}  // namespace

namespace {

// A TCP client participant that finds the daemon's server on loopback.
Participant* clientParticipant(std::uint32_t domain, const char* name, std::uint16_t port) {
    ParticipantAttributes attrs;
    Domain::getDefaultParticipantAttributes(attrs);
    attrs.domainId = domain;
    attrs.rtps.setName(name);
    attrs.rtps.builtin.discovery_config.leaseDuration = Duration_t(10, 0);
    // Announcing every 250 ms leaves about 40 announcements in one 10 s lease, so a few late ones
    // do not make the daemon drop this participant.
    attrs.rtps.builtin.discovery_config.leaseDuration_announcementperiod = Duration_t(0, 250000000);
    attrs.rtps.useBuiltinTransports = false;
    rtps::Locator_t peer;
    peer.kind = LOCATOR_KIND_TCPv4;
    rtps::IPLocator::setIPv4(peer, "127.0.0.1");
    peer.port = port;
    // TCP offers no multicast to discover peers with, so the daemon's address has to be given up
    // front.
    attrs.rtps.builtin.initialPeersList.push_back(peer);
    auto transport = std::make_shared<eprosima::fastdds::rtps::TCPv4TransportDescriptor>();
    transport->set_WAN_address("127.0.0.1");
    attrs.rtps.userTransports.push_back(transport);
    return Domain::createParticipant(attrs);
}

// The daemon's string type of bound 512, registered with the participant.
std::string registerStringType(Participant* participant, types::DynamicPubSubType& typeSupport,
                               std::vector<types::DynamicData**> samples) {
    // Each entry of samples is the address of a pointer to fill, so each field gets its own data
    // object of the one type. The library keeps the address of typeSupport, which therefore has to
    // outlive the participant.
    auto* factory = types::DynamicTypeBuilderFactory::get_instance();
    types::DynamicType_ptr type = factory->create_type(factory->create_string_builder(512));
    typeSupport.SetDynamicType(type);
    for (auto* sample : samples) *sample = types::DynamicDataFactory::get_instance()->create_data(type);
    Domain::registerDynamicType(participant, &typeSupport);
    return typeSupport.getName();
}

}  // namespace

// Stops at the first participant that cannot be created, leaving the later pointers null. Type and
// samples come before the endpoints because callbacks may start while createSubscriber or
// createPublisher is still running.
DdsHost::DdsHost(const std::string& targetHostName, std::uint16_t port, std::uint16_t logPort)
    : impl_(std::make_unique<Impl>()) {
    impl_->participant = clientParticipant(125, "HostController", port);
    if (!impl_->participant) return;
    std::string typeName =
        registerStringType(impl_->participant, impl_->typeSupport, {&impl_->outSample, &impl_->inSample});

    SubscriberAttributes sub;
    topicSettings(sub, typeName, targetHostName + "AraDaemonResponse");
    impl_->subscriber = Domain::createSubscriber(impl_->participant, sub, impl_.get());
    PublisherAttributes pub;
    topicSettings(pub, typeName, targetHostName + "AraDaemonControl");
    pub.times.heartbeatPeriod = Duration_t(0, 200000000);
    impl_->publisher = Domain::createPublisher(impl_->participant, pub, impl_.get());

    if (logPort == 0) return;
    LogReader& log = impl_->log;
    // A participant belongs to one domain, so the log topic on 126 needs its own. If it fails,
    // valid() is unaffected and waitLogMatched runs into its timeout.
    log.participant = clientParticipant(126, "HostLogReceiver", logPort);
    if (!log.participant) return;
    SubscriberAttributes logSub;
    topicSettings(logSub, registerStringType(log.participant, log.typeSupport, {&log.sample}),
                  targetHostName + "DLTLogMessages");
    log.subscriber = Domain::createSubscriber(log.participant, logSub, &log);
}

// The participants go first: that ends the callbacks, which still use the samples, the type
// supports and the lists. Only then can the samples go back to their factory.
DdsHost::~DdsHost() {
    if (impl_->participant) Domain::removeParticipant(impl_->participant);
    if (impl_->log.participant) Domain::removeParticipant(impl_->log.participant);
    auto* data = types::DynamicDataFactory::get_instance();
    if (impl_->log.sample) data->delete_data(impl_->log.sample);
    if (impl_->outSample) data->delete_data(impl_->outSample);
    if (impl_->oversizedSample) data->delete_data(impl_->oversizedSample);
    if (impl_->inSample) data->delete_data(impl_->inSample);
}

bool DdsHost::valid() const { return impl_->participant && impl_->publisher && impl_->subscriber; }

// The two directions are discovered separately, so a request and its answer need both flags.
// Returns at once if they are already set.
bool DdsHost::waitMatched(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [this] { return impl_->writerMatched && impl_->readerMatched; });
}

// Code 256 in little-endian order is the bytes 00 01 00 00. They become flags 01 02 01 01 and
// bytes 01 01 01 01, then 'l': only the flags tell the real 1 from the replaced zeros. The code
// part thus holds no zero byte, which could end a string early; text is appended unchanged.
std::string DdsHost::Encode(std::int32_t code, const std::string& text, bool bigEndian) {
    auto value = static_cast<std::uint32_t>(code);
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        bytes[i] = static_cast<unsigned char>(value >> shift);
    }
    std::string out;
    for (unsigned char b : bytes) out += static_cast<char>(b == 0 ? 1 : 2);
    for (unsigned char b : bytes) out += static_cast<char>(b == 0 ? 1 : b);
    out += bigEndian ? 'b' : 'l';
    return out + text;
}

bool DdsHost::Decode(const std::string& raw, DaemonReply& out) {
    // Four flags, four code bytes and the order mark make 9; a sample of exactly 9 has empty text.
    // On a shorter one out is left untouched.
    if (raw.size() < 9) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char b = static_cast<unsigned char>(raw[4 + i]);
        // Only flag 1 restores a zero; with any other flag the byte counts as it stands. Flags 02
        // 01 01 01, bytes 38 01 01 01 and 'l' give 0x38, code 56.
        if (raw[i] == 1) b = 0;
        int shift = raw[8] == 'b' ? 8 * (3 - i) : 8 * i;
        value |= static_cast<std::uint32_t>(b) << shift;
    }
    out.code = static_cast<std::int32_t>(value);
    out.text = raw.substr(9);
    return true;
}

// Encode adds 9 bytes, so a text of 503 still fits the 512 bound and one of 504 takes SendRaw's
// oversized path.
void DdsHost::Send(std::int32_t code, const std::string& text, bool bigEndian) {
    SendRaw(Encode(code, text, bigEndian));
}

bool DdsHost::waitAcknowledged(std::chrono::milliseconds timeout) {
    if (!impl_->publisher) return false;
    // Duration_t takes whole seconds and the remaining nanoseconds: 1500 ms becomes 1 and
    // 500000000.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    return impl_->publisher->wait_for_all_acked(
        Duration_t(static_cast<std::int32_t>(ns / 1000000000), static_cast<std::uint32_t>(ns % 1000000000)));
}

void DdsHost::SendRaw(const std::string& sample) {
    std::lock_guard<std::mutex> lock(impl_->writeMutex);
    if (!impl_->publisher) return;
    types::DynamicData* out = impl_->outSample;
    if (sample.size() > 512) {
        // Serialised by the sample's own type: the topic's bound is not checked.
        if (!impl_->oversizedSample) {
            auto* factory = types::DynamicTypeBuilderFactory::get_instance();
            impl_->oversizedSample = types::DynamicDataFactory::get_instance()->create_data(
                factory->create_type(factory->create_string_builder(1u << 20)));
        }
        out = impl_->oversizedSample;
    }
    out->set_string_value(sample, MEMBER_ID_INVALID);
    impl_->publisher->write(out);
}

std::vector<DaemonReply> DdsHost::Replies() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->replies;
}

// pred runs with the mutex held, on entry and again after each wake-up, so it must not call
// Replies, Count or ClearReplies, which lock the same mutex. The result is pred's last value.
bool DdsHost::WaitReplies(const std::function<bool(const std::vector<DaemonReply>&)>& pred,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return pred(impl_->replies); });
}

// Looks at the whole list, so a reply that came earlier satisfies it at once; call ClearReplies
// before sending to wait for a fresh one.
bool DdsHost::WaitReply(std::int32_t code, const std::string& text, std::chrono::milliseconds timeout) {
    return WaitReplies(
        [&](const std::vector<DaemonReply>& replies) {
            return std::any_of(replies.begin(), replies.end(),
                               [&](const DaemonReply& r) { return r.code == code && r.text == text; });
        },
        timeout);
}

std::size_t DdsHost::Count(std::int32_t code, const std::string& text) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<std::size_t>(
        std::count_if(impl_->replies.begin(), impl_->replies.end(),
                      [&](const DaemonReply& r) { return r.code == code && r.text == text; }));
}

bool DdsHost::waitLogMatched(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->log.mutex);
    return impl_->log.changed.wait_for(lock, timeout, [this] { return impl_->log.matched; });
}

std::vector<DaemonReply> DdsHost::LogSamples() {
    std::lock_guard<std::mutex> lock(impl_->log.mutex);
    return impl_->log.samples;
}

// Same rule as WaitReplies, with the log's own mutex: pred must not call LogSamples.
bool DdsHost::WaitLogSamples(const std::function<bool(const std::vector<DaemonReply>&)>& pred,
                             std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(impl_->log.mutex);
    return impl_->log.changed.wait_for(lock, timeout, [&] { return pred(impl_->log.samples); });
}

void DdsHost::ClearReplies() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->replies.clear();
}

}  // namespace vy::testing
