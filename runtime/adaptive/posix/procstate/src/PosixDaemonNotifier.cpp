/*
 * Publishes process states over DDS. Construction sets up a participant, a bounded string type,
 * one reusable sample and a publisher; each report fills that sample with pid and state and writes
 * it. If a DDS object cannot be created, the notifier still exists and its reports return false,
 * while an exception undoes the partial setup. Copies of a notifier share one implementation, so
 * the wait for acknowledgements and the teardown happen when the last copy goes.
 */
#include <posix/process_utils/PosixDaemonNotifier.h>

#include <cstdio>
#include <fstream>

#include <fastrtps/Domain.h>
#include <fastrtps/attributes/ParticipantAttributes.h>
#include <fastrtps/attributes/PublisherAttributes.h>
#include <fastrtps/participant/Participant.h>
#include <fastrtps/publisher/Publisher.h>
#include <fastrtps/types/DynamicData.h>
#include <fastrtps/types/DynamicDataFactory.h>
#include <fastrtps/types/DynamicTypeBuilderFactory.h>
#include <fastrtps/utils/IPLocator.h>
#include <unistd.h>

#include "PosixDaemonNotifierImpl.h"
#include "WireInt.h"

namespace posix::process_utils {

using namespace eprosima::fastrtps;

namespace detail {

std::string ReadMachineId() {
    std::ifstream file("/etc/machine-id");
    if (!file) return std::to_string(gethostid());
    std::string line;
    std::getline(file, line);
    return line;
}

}  // namespace detail

namespace {

// Upper limit of the string type; a report takes 9 + 9 = 18 characters of it.
constexpr std::uint32_t kStringBound = 26;
// Both ends of the topic meet on this group: the execution manager listens there.
constexpr const char* kMulticastGroup = "224.0.0.1";
constexpr std::uint32_t kMulticastPort = 22255;
// A little over the manager's own 10 s acknowledgement window.
const Duration_t kAckWait(10, 100000000);

Participant* CreateNotifierParticipant() {
    ParticipantAttributes attrs;
    Domain::getDefaultParticipantAttributes(attrs);
    attrs.rtps.setName("ara_exec_participant");
    attrs.domainId = 0;
    // With an infinite lease, remote participants do not drop this one for being silent; the
    // period below still makes it announce itself every 5 s.
    attrs.rtps.builtin.discovery_config.leaseDuration = c_TimeInfinite;
    attrs.rtps.builtin.discovery_config.leaseDuration_announcementperiod = Duration_t(5, 0);
    rtps::Locator_t group;
    group.kind = LOCATOR_KIND_UDPv4;
    rtps::IPLocator::setIPv4(group, kMulticastGroup);
    group.port = kMulticastPort;
    attrs.rtps.builtin.metatrafficMulticastLocatorList.push_back(group);
    attrs.rtps.defaultMulticastLocatorList.push_back(group);
    return Domain::createParticipant(attrs);
}

Publisher* CreateNotifierPublisher(Participant* participant, const std::string& topic, const std::string& type) {
    PublisherAttributes attrs;
    Domain::getDefaultPublisherAttributes(attrs);
    attrs.topic.topicKind = rtps::NO_KEY;
    attrs.topic.topicDataType = type;
    attrs.topic.topicName = topic;
    attrs.topic.historyQos.kind = KEEP_LAST_HISTORY_QOS;
    attrs.topic.historyQos.depth = 2048;
    attrs.topic.resourceLimitsQos.max_samples = 2048;
    attrs.topic.resourceLimitsQos.allocated_samples = 2048;
    // Together with the history of 2048 samples, this lets a reader that matches late still
    // receive earlier reports, as long as the publisher exists.
    attrs.qos.m_durability.kind = TRANSIENT_LOCAL_DURABILITY_QOS;
    attrs.qos.m_reliability.kind = RELIABLE_RELIABILITY_QOS;
    // A library thread does the sending, so a successful write means the sample was accepted, not
    // that a reader has it.
    attrs.qos.m_publishMode.kind = ASYNCHRONOUS_PUBLISH_MODE;
    attrs.times.heartbeatPeriod = Duration_t(3, 0);
    return Domain::createPublisher(participant, attrs, nullptr);
}

}  // namespace

PosixDaemonNotifierImpl::PosixDaemonNotifierImpl() {
    try {
        participant_ = CreateNotifierParticipant();
        auto* builders = types::DynamicTypeBuilderFactory::get_instance();
        types::DynamicType_ptr type = builders->create_type(builders->create_string_builder(kStringBound));
        typeSupport_.SetDynamicType(type);
        sample_ = types::DynamicDataFactory::get_instance()->create_data(type);
        // publisher_ stays null here, which makes notify() return false and the destructor skip
        // its wait.
        if (!participant_) return;
        Domain::registerDynamicType(participant_, &typeSupport_);
        publisher_ =
            CreateNotifierPublisher(participant_, detail::ReadMachineId() + "ExecCall", typeSupport_.getName());
    } catch (...) {
        // The destructor does not run for a constructor that throws, so whatever exists by now has
        // to be released here.
        release();
        throw;
    }
}

PosixDaemonNotifierImpl::~PosixDaemonNotifierImpl() {
    // Removing the publisher discards its history, so readers get up to 10.1 s to acknowledge
    // everything first.
    if (publisher_ && !publisher_->wait_for_all_acked(kAckWait)) {
        std::fputs("Execution client was not able to propagate all state changes to ara::exec!!!\n", stderr);
    }
    release();
}

// The publisher goes before the participant it belongs to. Null members are skipped and each
// pointer is cleared, so a half-built object can be released too.
void PosixDaemonNotifierImpl::release() noexcept {
    if (publisher_) Domain::removePublisher(publisher_);
    publisher_ = nullptr;
    if (sample_) types::DynamicDataFactory::get_instance()->delete_data(sample_);
    sample_ = nullptr;
    if (participant_) Domain::removeParticipant(participant_);
    participant_ = nullptr;
}

// Puts the caller's pid first and the state second, overwriting the one shared sample on each
// call. False means a missing publisher or sample, a rejected string or a failed write.
bool PosixDaemonNotifierImpl::notify(ProcessState state) {
    if (!publisher_ || !sample_) return false;
    const std::string text = detail::EncodeWireInt(static_cast<std::uint32_t>(getpid())) + detail::EncodeWireInt(state);
    if (sample_->set_string_value(text, MEMBER_ID_INVALID) != types::ReturnCode_t::RETCODE_OK) return false;
    return publisher_->write(sample_);
}

PosixDaemonNotifier::PosixDaemonNotifier() : impl_(std::make_shared<PosixDaemonNotifierImpl>()) {}

PosixDaemonNotifier::~PosixDaemonNotifier() = default;

bool PosixDaemonNotifier::NotifyProcessState(ProcessState state) { return impl_->notify(state); }

}  // namespace posix::process_utils
