// The directory in one process, services and listeners in others, all
// talking through the broker process, over ipc in the test's own folder and
// over tcp on loopback.
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::directoryimpl::test {
namespace {

using vy::testing::BackgroundProcess;
using namespace std::chrono_literals;

// The values of lines "<word> <value>" in text.
std::multiset<std::string> linesOf(const std::string& text, const std::string& word) {
    // A multiset, so a notification printed twice shows up as a count of 2 and does not vanish.
    std::multiset<std::string> values;
    std::istringstream in(text);
    std::string line;
    // The word has to open the line and be followed by a space: for "kept", the line "kept 12"
    // gives "12" and "keptx 12" is passed over.
    while (std::getline(in, line))
        if (line.rfind(word + " ", 0) == 0) values.insert(line.substr(word.size() + 1));
    return values;
}

// Waits up to ten seconds for a complete line, including one printed before the call. The newline
// put in front lets the very first line match, and the one at the end keeps "started 1" from
// matching "started 12".
bool saysLine(BackgroundProcess& p, const std::string& line) {
    return vy::testing::waitFor([&] { return ("\n" + p.outSoFar()).find("\n" + line + "\n") != std::string::npos; },
                                10s);
}

// Gives each test a fresh broker and a fresh directory host, once per transport. The tests add
// services and listeners as further processes.
class DirectoryAcrossProcesses : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        address_ = GetParam() == "tcp" ? "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort())
                                       : "ipc://" + (dir_ / "exchange");
        exchange_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{AGENT_BROKER, address_});
        // The broker must be bound before the host is started on its address, and the host must be
        // ready before a test sends it requests.
        ASSERT_TRUE(saysLine(*exchange_, "bound")) << exchange_->errSoFar();
        host_ = peer({"host", address_, REGISTRY_SERVICE_PLUGIN});
        ASSERT_TRUE(saysLine(*host_, "ready")) << host_->outSoFar() << host_->errSoFar();
    }
    // The host goes first, so the broker is still there while the directory shuts down. Either
    // pointer is null if SetUp gave up early.
    void TearDown() override {
        if (host_) {
            auto r = host_->stop();
            EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
            // The peer prints this after both shutdown steps have returned, so it shows an orderly
            // end.
            EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out;
        }
        if (exchange_) {
            auto r = exchange_->stop(SIGTERM);
            EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
        }
    }
    // Puts the peer program in front, so callers pass just the mode and its arguments.
    std::unique_ptr<BackgroundProcess> peer(std::vector<std::string> args) {
        args.insert(args.begin(), DIRECTORY_PEER);
        return std::make_unique<BackgroundProcess>(args);
    }

    // Declared before the processes and so destroyed after them: the ipc endpoint lies in this
    // folder.
    vy::testing::TempDir dir_{"directory-processes"};
    std::string address_;
    std::unique_ptr<BackgroundProcess> exchange_;
    std::unique_ptr<BackgroundProcess> host_;
};

TEST_P(DirectoryAcrossProcesses, AListenerHearsAServiceOfAnotherProcessStartAndStopWhileAnotherListenerIsKilled) {
    auto listener = peer({"listener", address_, "svc"});
    auto doomed = peer({"listener", address_, "svc"});
    // Both listeners must be registered before the service starts, so that its start reaches them
    // as a live notification.
    ASSERT_TRUE(saysLine(*listener, "listening")) << listener->outSoFar();
    ASSERT_TRUE(saysLine(*doomed, "listening")) << doomed->outSoFar();
    // SIGKILL leaves the process no chance to deregister, so the directory still has this listener
    // when the service starts.
    doomed->stop(SIGKILL);

    auto service = peer({"service", address_, "svc"});
    ASSERT_TRUE(vy::testing::waitFor([&] { return !linesOf(service->outSoFar(), "registered").empty(); }))
        << service->outSoFar();
    // The peer makes up its instance id at run time, so the test has to read it from the output.
    std::string id = *linesOf(service->outSoFar(), "registered").begin();
    EXPECT_TRUE(saysLine(*listener, "started " + id)) << listener->outSoFar();
    auto stopped = service->stop();
    EXPECT_NE(stopped.out.find("deregistered"), std::string::npos) << stopped.out << stopped.err;
    EXPECT_TRUE(saysLine(*listener, "stopped " + id)) << listener->outSoFar();
    // Checked after the stop has arrived, which gives a second start notice time to show.
    EXPECT_EQ(linesOf(listener->outSoFar(), "started").count(id), 1u);
    listener->stop();
}

// The peer makes the checks itself, including the one that nothing was registered; here its exit
// code and its "ok" are enough.
TEST_P(DirectoryAcrossProcesses, MalformedRequestsFromAnotherProcessAreRefusedAndRegisterNothing) {
    auto malformed = peer({"malformed", address_});
    auto r = malformed->wait(20s);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out;
}

TEST_P(DirectoryAcrossProcesses, EightProcessesChangingAtOnceLoseNothingAndListenersHearEachChangeOnce) {
    auto listener = peer({"listener", address_, "load"});
    ASSERT_TRUE(saysLine(*listener, "listening"));
    std::vector<std::unique_ptr<BackgroundProcess>> loads;
    auto doomed = peer({"listener", address_, "load"});
    ASSERT_TRUE(saysLine(*doomed, "listening"));
    for (int i = 0; i < 8; ++i) loads.push_back(peer({"load", address_, "load", "10"}));
    // Killed while the notifications are under way.
    ASSERT_TRUE(vy::testing::waitFor([&] { return !linesOf(doomed->outSoFar(), "started").empty(); }));
    doomed->stop(SIGKILL);
    std::multiset<std::string> kept, deleted;
    for (auto& l : loads) {
        // Waiting for the exit means the output is complete before the ids are gathered.
        auto r = l->wait(60s);
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
        for (const auto& k : linesOf(r.out, "kept")) kept.insert(k);
        for (const auto& d : linesOf(r.out, "deleted")) deleted.insert(d);
    }
    // Eight processes with ten instances each make 80. Each process deletes those with odd i, five
    // of its ten, so 40 are kept and 40 deleted.
    EXPECT_EQ(kept.size(), 40u);
    EXPECT_EQ(deleted.size(), 40u);
    // The loads may exit before the listener has printed its last notifications, so the counts
    // wait for the stops to come in.
    ASSERT_TRUE(
        vy::testing::waitFor([&] { return linesOf(listener->outSoFar(), "stopped").size() >= deleted.size(); }, 20s));
    auto started = linesOf(listener->outSoFar(), "started");
    auto stoppedIds = linesOf(listener->outSoFar(), "stopped");
    // Together with the counts of one below, a total of 80 rules out both repeated and foreign
    // ids.
    EXPECT_EQ(started.size(), kept.size() + deleted.size());
    for (const auto& k : kept) {
        EXPECT_EQ(started.count(k), 1u) << k;
        EXPECT_EQ(stoppedIds.count(k), 0u) << k;
    }
    for (const auto& d : deleted) {
        EXPECT_EQ(started.count(d), 1u) << d;
        EXPECT_EQ(stoppedIds.count(d), 1u) << d;
    }
    listener->stop();
}

// The parameter becomes part of the test name, so a failure shows which transport it was.
INSTANTIATE_TEST_SUITE_P(Broker, DirectoryAcrossProcesses, ::testing::Values("ipc", "tcp"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace agent::directoryimpl::test
