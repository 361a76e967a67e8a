// The daemon forwards the log of a real dlt-daemon to a host peer over its
// log topic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "DaemonHarness.h"
#include "LogMessageDispatcher.h"
#include "vy/testing/DdsHost.h"
#include "vy/testing/DltDaemon.h"

using namespace vy::daemon::test;
using vy::testing::DaemonReply;
using vy::testing::DdsHost;
using vy::testing::DltDaemon;
using namespace std::chrono_literals;

// The AddressSanitizer runtime looks this function up by its plain C name at start and takes its
// options from it, which is why it is extern "C". It switches off the reports on mismatched new
// and delete sizes and on mismatched allocation functions; other checks stay on. In a build
// without the sanitizer nothing calls it.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0"; }

namespace {

std::string dltApp() { return vy::testing::selfDir() + "/daemon_dlt_app"; }

// Sends one message through the dlt-daemon from a DLT application.
void logThroughDlt(const DltDaemon& dlt, const std::string& text, bool ownEcuId = true) {
    vy::testing::ProcessOptions options;
    // Points the application at this test's dlt-daemon and not at one that may run on the machine.
    options.env = dlt.appEnv();
    std::vector<std::string> argv{dltApp(), text};
    if (!ownEcuId) argv.emplace_back("no-ecu");
    auto r = vy::testing::runProcess(argv, options);
    // ASSERT leaves only this helper, not the calling test, which goes on to its own wait for the
    // line.
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

std::size_t count(const std::vector<DaemonReply>& samples, std::int32_t code) {
    return static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [&](const DaemonReply& s) { return s.code == code; }));
}

// The line forwarded for the first message whose text holds marker: its
// chunks joined, the padding after the line end removed. Empty while the
// line is not complete.
std::string forwardedLine(const std::vector<DaemonReply>& samples, const std::string& marker,
                          std::vector<DaemonReply>* chunks = nullptr) {
    // Every log chunk is tried as the start of a line, and chunks are added until "]\n" shows up.
    // A 300 character line is complete with its second chunk, whose 212 padding spaces are cut off
    // by the substr. If the finished line lacks the marker, the next sample is tried as a start. A
    // status sample in between ends the joining.
    for (std::size_t first = 0; first < samples.size(); ++first) {
        if (samples[first].code != vy::daemon::LogChunk) continue;
        std::string line;
        for (std::size_t i = first; i < samples.size() && samples[i].code == vy::daemon::LogChunk; ++i) {
            line += samples[i].text;
            if (chunks) chunks->push_back(samples[i]);
            auto end = line.find("]\n");
            if (end == std::string::npos) continue;
            if (line.find(marker) == std::string::npos) break;
            return line.substr(0, end + 2);
        }
        // Chunks gathered from a start that did not lead to the wanted line must not remain in the
        // result.
        if (chunks) chunks->clear();
    }
    return std::string();
}

// Runs one daemon and one host peer for a test. The daemon must be up before the host is made, as
// the host needs its host name and both ports. Tests call startDaemon first and send messages
// afterwards, once the host is matched on the log topic.
class LogForwarding : public ::testing::Test {
protected:
    // env: how the daemon finds the dlt-daemon (DLT_DAEMON_TCP_PORT).
    void startDaemon(const std::map<std::string, std::optional<std::string>>& env) {
        int port = freeListenPort();
        int logPort = freeListenPort();
        daemon =
            std::make_unique<DaemonProcess>(portsConfig(port, logPort), std::vector<std::string>{apps.path()}, env);
        ASSERT_TRUE(daemon->waitOut("isOTAEnabled: 0\n")) << daemon->process().errSoFar();
        host = std::make_unique<DdsHost>(daemon->hostName(), static_cast<std::uint16_t>(port),
                                         static_cast<std::uint16_t>(logPort));
        ASSERT_TRUE(host->valid());
        ASSERT_TRUE(host->waitLogMatched(20s)) << daemon->process().outSoFar() << daemon->process().errSoFar();
    }
    void TearDown() override {
        host.reset();
        // A test that failed early may have no daemon yet.
        if (daemon) daemon->process().stop(SIGKILL);
    }

    // Declared first and so destroyed last: the daemon is given this folder and must be gone
    // before it is.
    vy::testing::TempDir apps{"apps"};
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<DdsHost> host;
};

}  // namespace

// Chunks are always full, so an empty line gives one chunk of 256 spaces, and 513 characters give
// three, the last with one character and 255 spaces. A length that is an exact multiple, such as
// 512, must not add a chunk of mere padding.
TEST(LogChunks, ALineIsCutIntoChunksOf256PaddedWithSpaces) {
    struct Case {
        std::size_t length;
        std::vector<std::size_t> textPerChunk;
    } cases[] = {{0, {0}}, {255, {255}}, {256, {256}}, {300, {256, 44}}, {512, {256, 256}}, {513, {256, 256, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::string line;
        // The letters contain no space, so text and padding cannot be confused. As 256 is no
        // multiple of 26, each chunk starts with another letter and a wrong order would show.
        for (std::size_t i = 0; i < c.length; ++i) line += static_cast<char>('a' + i % 26);
        auto chunks = vy::daemon::ChunkLogLine(line);
        ASSERT_EQ(chunks.size(), c.textPerChunk.size());
        std::string joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].size(), 256u);
            joined += chunks[i].substr(0, c.textPerChunk[i]);
            EXPECT_EQ(chunks[i].find_first_not_of(' ', c.textPerChunk[i]), std::string::npos) << "padding";
        }
        EXPECT_EQ(joined, line);
    }
}

TEST_F(LogForwarding, LongMessageArrivesInChunksThatJoinToDltsOwnRendering) {
    DltDaemon dlt;
    startDaemon(dlt.appEnv());
    std::string text = "long-message ";
    // Ends at 403 characters, after the number 124. That leaves 109 of the 512 characters in two
    // chunks for the header and the line end.
    for (int i = 0; text.size() < 400; ++i) text += std::to_string(i) + " ";
    logThroughDlt(dlt, text);
    std::vector<DaemonReply> chunks;
    ASSERT_TRUE(host->WaitLogSamples(
        [&](const std::vector<DaemonReply>& samples) { return !forwardedLine(samples, "long-message").empty(); }, 10s));
    std::string line = forwardedLine(host->LogSamples(), "long-message", &chunks);
    ASSERT_EQ(chunks.size(), 2u);
    for (const auto& chunk : chunks) {
        // Nine bytes precede the text in each sample, and 9 + 256 = 265.
        EXPECT_EQ(chunk.raw.size(), 265u);
        EXPECT_EQ(chunk.raw.substr(0, 9), std::string("\x02\x01\x01\x01\x38\x01\x01\x01l"));
    }
    // The first 256 characters of the line fill chunk one, so the rest of its size is where the
    // padding of chunk two begins.
    EXPECT_EQ(chunks[1].text.find_first_not_of(' ', line.size() - 256), std::string::npos);

    // dlt-receive renders the same header and payload; only the time of
    // reception at the start differs.
    ASSERT_TRUE(dlt.waitForText("long-message"));
    auto received = dlt.receivedLines("long-message");
    ASSERT_EQ(received.size(), 1u);
    // Only the length of this sample time counts, 26 characters; its value is never compared.
    const std::size_t receptionTime = std::string("2026/12/26 17:14:34.062919").size();
    EXPECT_EQ(line.substr(receptionTime), received[0].substr(receptionTime) + "\n");
    EXPECT_NE(line.find(" LGAP LGCT log info V 1 [" + text + "]\n"), std::string::npos) << line;
}

TEST_F(LogForwarding, MessageKeepsItsOwnEcuIdAndOneWithoutGetsEcu1) {
    vy::testing::DltDaemonOptions options;
    // Set to something other than ECU1, so that the id of a message and the fallback cannot be
    // mistaken for each other.
    options.ecuId = "TGT9";
    DltDaemon dlt(options);
    startDaemon(dlt.appEnv());
    logThroughDlt(dlt, "with-ecu");
    logThroughDlt(dlt, "without-ecu", false);
    ASSERT_TRUE(host->WaitLogSamples(
        [&](const std::vector<DaemonReply>& s) {
            return !forwardedLine(s, "with-ecu").empty() && !forwardedLine(s, "without-ecu").empty();
        },
        10s));
    auto samples = host->LogSamples();
    EXPECT_THAT(forwardedLine(samples, "with-ecu"), ::testing::HasSubstr(" TGT9 LGAP LGCT "));
    EXPECT_THAT(forwardedLine(samples, "without-ecu"), ::testing::HasSubstr(" ECU1 LGAP LGCT "));
}

namespace {

// The status codes among the log samples, in order.
std::vector<std::int32_t> statuses(const std::vector<DaemonReply>& samples) {
    std::vector<std::int32_t> codes;
    for (const auto& s : samples) {
        if (s.code == vy::daemon::LogChunk) continue;
        // A status that carries text is listed with a negative code. Comparing with plain 58 or 57
        // therefore also checks that the text is empty.
        codes.push_back(s.text.empty() ? s.code : -s.code);
    }
    return codes;
}

}  // namespace

TEST_F(LogForwarding, WithoutDltDaemonTheStatusIsSentTwiceEveryTenSecondsUntilItRuns) {
    // The port is picked now but nothing listens on it until the dlt-daemon starts further down,
    // so the forwarding daemon's attempts have to fail at first.
    const int dltPort = freeListenPort();
    startDaemon({{"DLT_DAEMON_TCP_PORT", std::to_string(dltPort)}});
    auto started = std::chrono::steady_clock::now();
    // The attempt at start-up precedes the host; the next one follows 10 s later.
    ASSERT_TRUE(host->WaitLogSamples([&](const auto& s) { return statuses(s).size() >= 2; }, 15s));
    auto first = std::chrono::steady_clock::now() - started;
    EXPECT_THAT(statuses(host->LogSamples()), ::testing::ElementsAre(58, 58));
    EXPECT_LT(first, 12s);

    vy::testing::DltDaemonOptions options;
    options.port = dltPort;
    DltDaemon dlt(options);
    ASSERT_TRUE(host->WaitLogSamples([&](const auto& s) { return statuses(s).size() >= 4; }, 15s));
    auto second = std::chrono::steady_clock::now() - started;
    EXPECT_THAT(statuses(host->LogSamples()), ::testing::ElementsAre(58, 58, 57, 57));
    // The dlt-daemon starts just after a failed attempt, so the connection has to wait for the
    // next one, about 10 s later. The bounds of 12 s and 8 s leave room for delays on a busy
    // machine.
    EXPECT_GT(second - first, 8s) << "no attempt between the waits";
    logThroughDlt(dlt, "after-connecting");
    EXPECT_TRUE(host->WaitLogSamples(
        [&](const std::vector<DaemonReply>& s) { return !forwardedLine(s, "after-connecting").empty(); }, 10s));
    EXPECT_TRUE(daemon->process().running());
}

TEST_F(LogForwarding, ForwardingResumesAfterTheDltDaemonRestarts) {
    DltDaemon dlt;
    startDaemon(dlt.appEnv());
    // Its arrival proves the first connection was up before the stop. That connection was made
    // before the host joined, so its own status is not among the samples and the list below begins
    // with 58.
    logThroughDlt(dlt, "before-restart");
    ASSERT_TRUE(host->WaitLogSamples(
        [&](const std::vector<DaemonReply>& s) { return !forwardedLine(s, "before-restart").empty(); }, 10s));
    dlt.stop();
    ASSERT_TRUE(host->WaitLogSamples([&](const auto& s) { return count(s, vy::daemon::DltNotConnected) >= 2; }, 15s));
    dlt.restart();
    ASSERT_TRUE(host->WaitLogSamples([&](const auto& s) { return count(s, vy::daemon::DltConnected) >= 2; }, 15s));
    EXPECT_THAT(statuses(host->LogSamples()), ::testing::ElementsAre(58, 58, 57, 57));
    logThroughDlt(dlt, "after-restart");
    EXPECT_TRUE(host->WaitLogSamples(
        [&](const std::vector<DaemonReply>& s) { return !forwardedLine(s, "after-restart").empty(); }, 10s));
}
