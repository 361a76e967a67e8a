#pragma once
// Plays the host computer towards a target daemon: a TCP client participant
// that writes control samples and collects the daemon's responses and, when
// given the log channel's port, a second one that collects the samples of
// the log topic (codes 56 to 58).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vy::testing {

struct DaemonReply {
    std::int32_t code = 0;
    std::string text;
    std::string raw;  // the sample as received
};

class DdsHost {
public:
    // Connects to the daemon listening on 127.0.0.1:port (and, unless
    // logPort is 0, to its log channel on 127.0.0.1:logPort); topics are
    // named after the target's host name.
    DdsHost(const std::string& targetHostName, std::uint16_t port, std::uint16_t logPort = 0);
    ~DdsHost();
    DdsHost(const DdsHost&) = delete;
    DdsHost& operator=(const DdsHost&) = delete;

    bool valid() const;
    // Both host endpoints are matched with the daemon's.
    [[nodiscard]] bool waitMatched(std::chrono::milliseconds timeout);

    // A sample: escape flags, code (zero bytes sent as 1), byte order mark, text.
    static std::string Encode(std::int32_t code, const std::string& text, bool bigEndian = false);
    [[nodiscard]] static bool Decode(const std::string& raw, DaemonReply& out);

    void Send(std::int32_t code, const std::string& text, bool bigEndian = false);
    // A sample longer than the topic's bound of 512 is sent as well, as a
    // peer that breaks the bound would.
    void SendRaw(const std::string& sample);
    // Every sample sent so far is acknowledged by the daemon's reader, which
    // has then handed it to its listener.
    [[nodiscard]] bool waitAcknowledged(std::chrono::milliseconds timeout);

    std::vector<DaemonReply> Replies();
    // Waits until the replies received so far satisfy pred.
    [[nodiscard]] bool WaitReplies(const std::function<bool(const std::vector<DaemonReply>&)>& pred,
                                   std::chrono::milliseconds timeout);
    [[nodiscard]] bool WaitReply(std::int32_t code, const std::string& text, std::chrono::milliseconds timeout);
    std::size_t Count(std::int32_t code, const std::string& text);
    void ClearReplies();

    // The log topic's reader is matched with the daemon's log writer.
    bool waitLogMatched(std::chrono::milliseconds timeout);
    std::vector<DaemonReply> LogSamples();
    // Waits until the log samples received so far satisfy pred.
    bool WaitLogSamples(const std::function<bool(const std::vector<DaemonReply>&)>& pred,
                        std::chrono::milliseconds timeout);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vy::testing
