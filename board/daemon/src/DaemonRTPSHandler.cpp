/*
 * Moves control samples from the host into the command queue and sends response texts back, over
 * two topics of one participant. A listener callback takes and decodes a sample, and Enqueue
 * pushes it within a limit and wakes the command loop. Once a response reader and a control writer
 * are both matched, a status command is queued so that the host learns the current states. A
 * thread of its own keeps the publisher's liveliness asserted until the destructor stops it.
 */
#include "DaemonRTPSHandler.h"

#include <chrono>

#include <fastrtps/subscriber/SampleInfo.h>
#include <fastrtps/types/TypesBase.h>

#include "SampleCodec.h"

namespace vy::daemon {

using namespace eprosima::fastrtps;

DaemonRTPSHandler::DaemonRTPSHandler(const std::string& hostName,
                                     std::shared_ptr<CommandQueue<ControlPayload, false>> queue,
                                     std::shared_ptr<std::condition_variable> signal,
                                     const BoardDeployDaemonConfiguration& configuration)
    : commandQueue(std::move(queue)), commandSignal(std::move(signal)) {
    participant = createTCPServerParticipant(-1, 125, "AraExecDaemonParticipant", nullptr, ParticipantAddress(),
                                             configuration.commandChannel.port, {});
    controlType = std::make_unique<StringTopicType>(participant, kSampleBound);
    // Callbacks may come from the library's threads as soon as the subscriber exists, so the type
    // object they read into is created first.
    subscriber = CreateSubscriber(participant, controlType->typeName(), hostName + "AraDaemonControl", &subListener, 0,
                                  kControlHistoryDepth);
    responseType = std::make_unique<StringTopicType>(participant, kSampleBound);
    publisher =
        CreatePublisher(participant, responseType->typeName(), hostName + "AraDaemonResponse", &pubListener, 0, true);
    // Started last, because the loop reads publisher without a lock against the constructor.
    liveliness = std::thread([this] { LivelinessLoop(); });
}

DaemonRTPSHandler::~DaemonRTPSHandler() {
    {
        // Setting the flag under the mutex keeps the loop from testing it, missing the
        // notification and sleeping on for a whole period.
        std::lock_guard<std::mutex> lock(livelinessMutex);
        livelinessStop = true;
    }
    livelinessWake.notify_all();
    if (liveliness.joinable()) liveliness.join();
    // The thread that uses the publisher has ended by now. The endpoints go before the types they
    // use, and the participant that all of them were created from goes last.
    if (subscriber) Domain::removeSubscriber(subscriber);
    if (publisher) Domain::removePublisher(publisher);
    controlType.reset();
    responseType.reset();
    if (participant) Domain::removeParticipant(participant);
}

void DaemonRTPSHandler::publishResponse(std::int32_t code, const std::string& text) {
    // One sample object serves all responses, and both the command loop and the supervision thread
    // send. The lock keeps a caller's text in it from set_string_value to write.
    std::lock_guard<std::mutex> lock(publishMutex);
    if (!publisher || !responseType->sample) return;
    std::string sample = EncodeCommandCode(code) + text;
    // The encoded code counts towards the bound, so the text itself must be shorter than
    // kSampleBound by that much.
    if (sample.size() > kSampleBound) {
        // Longer texts do not fit the topic's string bound.
        DaemonLogger().LogError() << "Response text too long, not sent: " << code;
        return;
    }
    if (responseType->sample->set_string_value(sample, MEMBER_ID_INVALID) != types::ReturnCode_t::RETCODE_OK) return;
    publisher->write(responseType->sample);
}

void DaemonRTPSHandler::OnControlData(Subscriber* sub, SampleInfo_t& info) {
    // Guards the shared sample object from the take until its text has been copied into value.
    std::lock_guard<std::mutex> lock(takeMutex);
    if (!controlType->sample || !sub->takeNextData(controlType->sample, &info)) return;
    // Other kinds report that a writer disposed of or unregistered its data; they carry no
    // command.
    if (info.sampleKind != rtps::ALIVE) return;
    std::string value;
    if (controlType->sample->get_string_value(value, MEMBER_ID_INVALID) != types::ReturnCode_t::RETCODE_OK) return;
    if (value.empty()) return;
    // The library does not hold a peer to the type's bound.
    if (value.size() > kSampleBound) {
        DaemonLogger().LogDebug() << "Dropped control sample longer than its bound";
        return;
    }
    ControlPayload payload;
    if (!DecodeControlSample(value, payload)) {
        DaemonLogger().LogDebug() << "Dropped control sample shorter than its header";
        return;
    }
    Enqueue(std::move(payload));
}

void DaemonRTPSHandler::Enqueue(ControlPayload payload) {
    if (!commandQueue->PushBounded(std::move(payload), kCommandQueueLength)) {
        // exchange returns the previous value, so just the first drop of a burst is logged: with
        // 256 commands waiting, the next one logs and those after it are dropped silently until a
        // push succeeds.
        if (!dropping.exchange(true))
            DaemonLogger().LogError() << "Command queue full, dropping control commands until it has room";
        return;
    }
    dropping.store(false);
    DaemonLogger().LogDebug() << "Pushed control command to Command Queue!!!";
    commandSignal->notify_one();
}

void DaemonRTPSHandler::QueueInitCommand() {
    // Both setters call this with matchMutex held, which guards the two flags. A setter that
    // clears its flag queues nothing, and a host that matches again gets a fresh status.
    if (responseReaderMatched && controlWriterMatched) Enqueue(ControlPayload{Status, "init"});
}

void DaemonRTPSHandler::SetResponseReaderMatched(bool matched) {
    std::lock_guard<std::mutex> lock(matchMutex);
    responseReaderMatched = matched;
    QueueInitCommand();
}

void DaemonRTPSHandler::SetControlWriterMatched(bool matched) {
    std::lock_guard<std::mutex> lock(matchMutex);
    controlWriterMatched = matched;
    QueueInitCommand();
}

void DaemonRTPSHandler::LivelinessLoop() {
    std::unique_lock<std::mutex> lock(livelinessMutex);
    while (!livelinessStop) {
        if (publisher) publisher->assert_liveliness();
        // The mutex is released during the wait, so the destructor can set the flag; the predicate
        // then ends the pause at once instead of after 3 s.
        livelinessWake.wait_for(lock, std::chrono::seconds(3), [this] { return livelinessStop; });
    }
}

void DaemonRTPSHandler::RTPSDevicePubListener::onPublicationMatched(Publisher*, rtps::MatchingInfo& info) {
    if (info.status == rtps::MATCHED_MATCHING) {
        DaemonLogger().LogDebug() << "Matched host message receiver!";
        handler_->SetResponseReaderMatched(true);
    } else if (info.status == rtps::REMOVED_MATCHING) {
        DaemonLogger().LogDebug() << "Unmatched host message receiver!";
        handler_->SetResponseReaderMatched(false);
    }
}

void DaemonRTPSHandler::RTPSDeviceSubListener::onNewDataMessage(Subscriber* sub) {
    handler_->OnControlData(sub, info_);
}

void DaemonRTPSHandler::RTPSDeviceSubListener::onSubscriptionMatched(Subscriber*, rtps::MatchingInfo& info) {
    if (info.status == rtps::MATCHED_MATCHING) {
        DaemonLogger().LogDebug() << "Matched host controller!";
        handler_->SetControlWriterMatched(true);
    } else if (info.status == rtps::REMOVED_MATCHING) {
        DaemonLogger().LogDebug() << "Unmatched host controller!";
        handler_->SetControlWriterMatched(false);
    }
}

}  // namespace vy::daemon
