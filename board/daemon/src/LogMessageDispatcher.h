#pragma once
// Forwards the target's DLT log to the host: a DLT client of the local DLT
// daemon renders every message as one line and sends it on the log topic
// (host name + "DLTLogMessages") in chunks of 256 characters (code 56). Codes
// 57 and 58 tell the host whether the DLT daemon is connected.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlt/dlt_client.h>

#include "Configuration.h"
#include "Rtps.h"

namespace vy::daemon {

enum LogTopicCode : std::int32_t {
    LogChunk = 56,
    DltConnected = 57,
    DltNotConnected = 58,
};

constexpr std::size_t kLogChunkSize = 256;

// Cuts a line into chunks of exactly kLogChunkSize characters, the last one
// padded with spaces; an empty line gives one chunk of spaces.
std::vector<std::string> ChunkLogLine(std::string text);

// The log topic's participant (a TCP server on the log channel's port) and
// publisher. Without a participant every sample is dropped.
class LogMessageRTPSHandler {
public:
    LogMessageRTPSHandler(const std::string& hostName, std::shared_ptr<std::condition_variable> waitSignal,
                          const BoardDeployDaemonConfiguration& configuration);
    ~LogMessageRTPSHandler();
    LogMessageRTPSHandler(const LogMessageRTPSHandler&) = delete;
    LogMessageRTPSHandler& operator=(const LogMessageRTPSHandler&) = delete;

    void Publish(std::int32_t code, const std::string& text);

    class RTPSDevicePubListener : public eprosima::fastrtps::PublisherListener {
    public:
        explicit RTPSDevicePubListener(LogMessageRTPSHandler* handler) : handler_(handler) {}
        void onPublicationMatched(eprosima::fastrtps::Publisher* pub,
                                  eprosima::fastrtps::rtps::MatchingInfo& info) override;

    private:
        LogMessageRTPSHandler* handler_;
    };

private:
    eprosima::fastrtps::Participant* participant = nullptr;
    std::unique_ptr<StringTopicType> logType;
    eprosima::fastrtps::Publisher* publisher = nullptr;
    std::mutex publishMutex;
    RTPSDevicePubListener pubListener{this};
};

class LogMessageDispatcher {
public:
    // Creates the log channel and makes the first connection attempt to the
    // local DLT daemon (its port: DLT_DAEMON_TCP_PORT, else DLT's default).
    LogMessageDispatcher(const std::string& hostName, const BoardDeployDaemonConfiguration& configuration);
    ~LogMessageDispatcher();
    LogMessageDispatcher(const LogMessageDispatcher&) = delete;
    LogMessageDispatcher& operator=(const LogMessageDispatcher&) = delete;

    // The forwarding loop: receives while connected, otherwise tries again
    // every 10 s. Returns once Stop was called (after the current wait).
    void Run();
    // Callable from any thread.
    void Stop() { stopFlag.exchange(true); }

    void Connect();
    void Reconnect();
    void ReceiveLoop();
    void OnDltMessage(DltMessage* message);
    void SendChunked(const std::string& text);

private:
    void PublishStatus();

    std::shared_ptr<std::condition_variable> waitSignal;
    std::mutex waitMutex;
    std::atomic<bool> stopFlag{false};
    std::shared_ptr<LogMessageRTPSHandler> logChannel;
    std::int32_t connected = 0;
    char ecuId[DLT_ID_SIZE] = {};
    std::int32_t socket = -1;
    std::int32_t verbose = 0;
    DltClient client{};
    std::string serverHost;
    std::vector<char> text = std::vector<char>(10024);
};

}  // namespace vy::daemon
