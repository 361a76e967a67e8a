// The daemon's end of the control channel in this process, against a host
// peer: what the host can make it hold is bounded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <string>

#include <dlt/dlt.h>

#include "DaemonHarness.h"
#include "DaemonRTPSHandler.h"
#include "vy/testing/DdsHost.h"
#include "vy/testing/TempDir.h"

using namespace vy::daemon;
using namespace vy::daemon::test;
using vy::testing::waitFor;
using namespace std::chrono_literals;

extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0"; }

namespace {

// Lines are printed locally without a DLT daemon; DLT would wait 10 s at exit.
[[maybe_unused]] const int kShortDltExit = dlt_set_resend_timeout_atexit(100);

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// A daemon end of the channel and a connected host peer.
class ControlChannelPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const int port = freeListenPort();
        vy::testing::writeFile(dir / "config.json", portsConfig(port, freeListenPort()));
        BoardDeployDaemonConfiguration configuration(dir / "config.json");
        const std::string hostName = uniqueHostName();
        handler = std::make_unique<DaemonRTPSHandler>(hostName, queue, std::make_shared<std::condition_variable>(),
                                                      configuration);
        host = std::make_unique<vy::testing::DdsHost>(hostName, static_cast<std::uint16_t>(port));
        ASSERT_TRUE(host->valid());
        ASSERT_TRUE(host->waitMatched(20s));
    }
    void TearDown() override {
        host.reset();
        handler.reset();
    }

    vy::testing::TempDir dir{"channel"};
    std::shared_ptr<CommandQueue<ControlPayload, false>> queue =
        std::make_shared<CommandQueue<ControlPayload, false>>();
    std::unique_ptr<DaemonRTPSHandler> handler;
    std::unique_ptr<vy::testing::DdsHost> host;
};

TEST_F(ControlChannelPeer, AnAnswerPastTheBoundIsNotSentAtAllNotCut) {
    const std::string tooLong(512 - 9 + 1, 'n');
    const std::string longest(512 - 9, 'm');
    ::testing::internal::CaptureStdout();
    handler->publishResponse(Running, tooLong);
    handler->publishResponse(Running, longest);
    ASSERT_TRUE(host->WaitReply(Running, longest, 10s));
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(host->Replies().size(), 1u);
    EXPECT_EQ(host->Replies().front().text, longest);
    EXPECT_NE(out.find(dltLine("error", {"Response text too long, not sent: ", std::to_string(Running)})),
              std::string::npos)
        << out;
}

TEST_F(ControlChannelPeer, AFullCommandQueueDropsCommandsWithOneLogLinePerBurst) {
    ::testing::internal::CaptureStdout();
    // The status queued on matching is the first command.
    ASSERT_TRUE(waitFor([&] { return queue->Size() == 1; }));

    // Pops everything, then waits for one more command: the reader has then
    // taken every sample sent before it.
    auto drain = [&](const std::string& marker) {
        std::vector<std::string> texts;
        for (ControlPayload p; queue->Pop(p);) texts.push_back(p.argument);
        host->Send(ConfirmRunning, marker);
        EXPECT_TRUE(waitFor([&] { return queue->Size() == 1; })) << marker;
        ControlPayload last;
        EXPECT_TRUE(queue->Pop(last));
        EXPECT_EQ(last.argument, marker);
        return texts;
    };
    const std::size_t burst = DaemonRTPSHandler::kCommandQueueLength + 44;
    // The queue fills before the reader has taken the whole burst; a pop
    // before it has would make room for the rest.
    for (std::size_t i = 0; i < burst; ++i) host->Send(ConfirmRunning, "a" + std::to_string(i));
    ASSERT_TRUE(host->waitAcknowledged(30s));
    ASSERT_EQ(queue->Size(), DaemonRTPSHandler::kCommandQueueLength);
    auto kept = drain("after first burst");
    ASSERT_EQ(kept.size(), DaemonRTPSHandler::kCommandQueueLength);
    EXPECT_EQ(kept.front(), "init");
    EXPECT_EQ(kept.back(), "a" + std::to_string(DaemonRTPSHandler::kCommandQueueLength - 2));
    for (std::size_t i = 0; i < burst; ++i) host->Send(ConfirmRunning, "b" + std::to_string(i));
    ASSERT_TRUE(host->waitAcknowledged(30s));
    ASSERT_EQ(queue->Size(), DaemonRTPSHandler::kCommandQueueLength);
    EXPECT_EQ(drain("after second burst").size(), DaemonRTPSHandler::kCommandQueueLength);
    host.reset();
    handler.reset();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(occurrences(out, "Command queue full, dropping control commands until it has room"), 2u);
}
