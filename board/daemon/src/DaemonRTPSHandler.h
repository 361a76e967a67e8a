#pragma once
// The daemon's end of the control and response topics.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CommandQueue.h"
#include "Configuration.h"
#include "Protocol.h"
#include "Rtps.h"

namespace vy::daemon {

class DaemonRTPSHandler : public ResponseSink {
public:
    // Bounds on what the host can make the daemon hold: control samples
    // received and not yet taken, and commands not yet carried out. Past
    // them samples and commands are dropped, one log line per burst.
    static constexpr std::int32_t kControlHistoryDepth = 64;
    static constexpr std::size_t kCommandQueueLength = 256;

    DaemonRTPSHandler(const std::string& hostName, std::shared_ptr<CommandQueue<ControlPayload, false>> queue,
                      std::shared_ptr<std::condition_variable> signal,
                      const BoardDeployDaemonConfiguration& configuration);
    ~DaemonRTPSHandler() override;
    DaemonRTPSHandler(const DaemonRTPSHandler&) = delete;
    DaemonRTPSHandler& operator=(const DaemonRTPSHandler&) = delete;

    void publishResponse(std::int32_t code, const std::string& text) override;

    void QueueInitCommand();
    void SetResponseReaderMatched(bool matched);
    void SetControlWriterMatched(bool matched);

    class RTPSDevicePubListener : public eprosima::fastrtps::PublisherListener {
    public:
        explicit RTPSDevicePubListener(DaemonRTPSHandler* handler) : handler_(handler) {}
        void onPublicationMatched(eprosima::fastrtps::Publisher* pub,
                                  eprosima::fastrtps::rtps::MatchingInfo& info) override;

    private:
        DaemonRTPSHandler* handler_;
    };

    class RTPSDeviceSubListener : public eprosima::fastrtps::SubscriberListener {
    public:
        explicit RTPSDeviceSubListener(DaemonRTPSHandler* handler) : handler_(handler) {}
        void onNewDataMessage(eprosima::fastrtps::Subscriber* sub) override;
        void onSubscriptionMatched(eprosima::fastrtps::Subscriber* sub,
                                   eprosima::fastrtps::rtps::MatchingInfo& info) override;

    private:
        eprosima::fastrtps::SampleInfo_t info_;
        DaemonRTPSHandler* handler_;
    };

private:
    void OnControlData(eprosima::fastrtps::Subscriber* sub, eprosima::fastrtps::SampleInfo_t& info);
    // Queues a command and wakes the command loop; drops it when the queue is full.
    void Enqueue(ControlPayload payload);
    void LivelinessLoop();

    eprosima::fastrtps::Participant* participant = nullptr;
    std::unique_ptr<StringTopicType> controlType;
    std::unique_ptr<StringTopicType> responseType;
    eprosima::fastrtps::Subscriber* subscriber = nullptr;
    eprosima::fastrtps::Publisher* publisher = nullptr;
    std::shared_ptr<CommandQueue<ControlPayload, false>> commandQueue;
    std::shared_ptr<std::condition_variable> commandSignal;
    std::mutex takeMutex;
    std::mutex publishMutex;
    bool responseReaderMatched = false;
    bool controlWriterMatched = false;
    std::mutex matchMutex;
    // Set from the first command dropped at a full queue to the next one queued.
    std::atomic<bool> dropping{false};
    RTPSDevicePubListener pubListener{this};
    RTPSDeviceSubListener subListener{this};

    // The liveliness thread is ours: stopped and joined before teardown.
    std::mutex livelinessMutex;
    std::condition_variable livelinessWake;
    bool livelinessStop = false;
    std::thread liveliness;
};

}  // namespace vy::daemon
