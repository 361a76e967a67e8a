// The notifier in one process, an execution manager's reader of the topic in
// another (testing/dds_host), both in a network namespace of their own with
// multicast routed to lo: the notifier's default transports reach nothing
// else, and parallel tests on domain 0 never meet.

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vy/testing/DdsHost.h"
#include "vy/testing/DdsStringReader.h"
#include "vy/testing/NetNamespace.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using vy::testing::BackgroundProcess;
using Args = std::vector<std::string>;

// Has to match the text the notifier's destructor writes to stderr, here without the newline.
const char* kAckLine = "Execution client was not able to propagate all state changes to ara::exec!!!";

// The topic as the execution manager forms it.
std::string machineTopic() {
    // Builds the name without calling ReadMachineId(), but with the same fallback to the decimal
    // host id, so a changed name in the notifier shows up as a reader that receives nothing.
    std::ifstream file("/etc/machine-id");
    std::string id;
    if (file) {
        std::getline(file, id);
    } else {
        id = std::to_string(gethostid());
    }
    return id + "ExecCall";
}

// The 18 bytes a report of state from pid must be, in the reader's hex.
std::string expectedSample(pid_t pid, int state) {
    // Pid before state, the order in which notify() joins them; swapping them there would fail
    // every comparison made with this.
    return vy::testing::hexBytes(vy::testing::DdsHost::Encode(pid, "") + vy::testing::DdsHost::Encode(state, ""));
}

// Keeps the lines that start with "sample " and cuts off those 7 characters, so "sample 02 01"
// gives "02 01". Other output, such as the "ready" line, is skipped.
std::vector<std::string> samplesIn(const std::string& out) {
    std::vector<std::string> samples;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("sample ", 0) == 0) samples.push_back(line.substr(7));
    }
    return samples;
}

// Reader and probe are child processes, so they inherit the network namespace entered in SetUp.
// The probe pauses at its "hold" step until it gets SIGUSR1, which lets a test decide when the
// notifier goes on to its destruction.
class NotifierPeer : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test publishes outside the
    // private network.
    void SetUp() override { ASSERT_EQ(vy::testing::enterPrivateNetwork(true), ""); }

    // Returns after the reader has printed "ready" or the wait has run out. The 26 equals the
    // notifier's string bound.
    std::unique_ptr<BackgroundProcess> startReader(const std::string& topic) {
        auto reader = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{std::string(DDS_STRING_READER_PATH), topic, "26"}, options());
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(vy::testing::waitFor([&] { return reader->outSoFar().find("ready") != std::string::npos; }))
            << reader->errSoFar();
        return reader;
    }

    // The steps become the probe's arguments, and the program's path goes in front of them.
    std::unique_ptr<BackgroundProcess> startProbe(Args steps, vy::testing::ProcessOptions opts = options()) {
        steps.insert(steps.begin(), vy::testing::selfDir() + "/notifier_probe");
        return std::make_unique<BackgroundProcess>(steps, opts);
    }

    static vy::testing::ProcessOptions options() {
        vy::testing::ProcessOptions opts;
        // No profile from outside may change the DDS defaults under test.
        opts.env["FASTRTPS_DEFAULT_PROFILES_FILE"] = std::nullopt;
        // Fast DDS also looks for a default profile file in the working directory, so the children
        // run in a directory of the test's own.
        opts.workingDir = dir_.path();
        return opts;
    }

    // Waits for at least count samples, not exactly that many; the tests compare the whole list
    // afterwards, so a surplus sample still fails them.
    static bool waitSamples(BackgroundProcess& reader, std::size_t count, std::chrono::milliseconds timeout = 20s) {
        return vy::testing::waitFor([&] { return samplesIn(reader.outSoFar()).size() >= count; }, timeout);
    }

    // Static because the static options() uses it, which in turn is a default argument of
    // startProbe, where no instance member is available.
    static inline vy::testing::TempDir dir_{"notifier"};
};

// The states 0 and 255 cover a byte that must be escaped and the largest one sent as it is. The
// comparison also fixes the order of arrival.
TEST_F(NotifierPeer, ReportsArriveAsThePidAndTheStateInEighteenBytes) {
    auto reader = startReader(machineTopic());
    // Reports made before the reader matched live only as long as the
    // notifier: it holds until they have arrived.
    auto probe = startProbe({"new", "notify=0", "notify=1", "notify=16", "notify=255", "hold", "end"});
    const pid_t pid = probe->pid();
    ASSERT_TRUE(waitSamples(*reader, 4)) << reader->outSoFar() << probe->outSoFar();
    // The probe blocks SIGUSR1 at its start, so a signal that comes before it reaches sigwait
    // stays pending instead of being lost.
    kill(pid, SIGUSR1);
    const auto ended = probe->wait(20s);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_THAT(ended.out, ::testing::HasSubstr("notify 0 true\nnotify 1 true\nnotify 16 true\nnotify 255 true\n"));
    // The reader has acknowledged the samples, so the destructor's wait succeeds and prints
    // nothing.
    EXPECT_THAT(ended.err, ::testing::Not(::testing::HasSubstr(kAckLine)));
    EXPECT_THAT(samplesIn(reader->outSoFar()),
                ::testing::ElementsAre(expectedSample(pid, 0), expectedSample(pid, 1), expectedSample(pid, 16),
                                       expectedSample(pid, 255)));
}

// Relies on the transient-local durability of the publisher: both reports are written before any
// reader exists and are delivered from its history.
TEST_F(NotifierPeer, AReaderStartedAfterTheReportsStillReceivesThem) {
    auto probe = startProbe({"new", "notify=3", "notify=4", "hold", "end"});
    // The probe prints "holding" after both notify steps, so by then both reports have been made
    // and their results are in the output.
    ASSERT_TRUE(vy::testing::waitFor([&] { return probe->outSoFar().find("holding") != std::string::npos; }))
        << probe->errSoFar();
    EXPECT_THAT(probe->outSoFar(), ::testing::HasSubstr("notify 3 true\nnotify 4 true\n"));
    auto reader = startReader(machineTopic());
    ASSERT_TRUE(waitSamples(*reader, 2)) << reader->outSoFar();
    EXPECT_THAT(samplesIn(reader->outSoFar()),
                ::testing::ElementsAre(expectedSample(probe->pid(), 3), expectedSample(probe->pid(), 4)));
    kill(probe->pid(), SIGUSR1);
    EXPECT_EQ(probe->wait(20s).exitCode, 0);
}

// After "new", "copy" and "dropfirst" one notifier is left, holding the implementation it shared
// with the first. Had the drop torn down the publisher, notify=7 would print false.
TEST_F(NotifierPeer, ACopyKeepsReportingAfterTheOriginalIsGone) {
    auto reader = startReader(machineTopic());
    auto probe = startProbe({"new", "copy", "dropfirst", "notify=7", "hold", "end"});
    ASSERT_TRUE(waitSamples(*reader, 1)) << reader->outSoFar();
    kill(probe->pid(), SIGUSR1);
    const auto ended = probe->wait(20s);
    EXPECT_THAT(ended.out, ::testing::HasSubstr("notify 7 true"));
    EXPECT_THAT(samplesIn(reader->outSoFar()), ::testing::ElementsAre(expectedSample(probe->pid(), 7)));
}

// The probe hides /etc in its own mount namespace only, so the reader's topic has to come from the
// host id the probe prints. The C library may read files below /etc for gethostid(), so calling it
// here could give another value.
TEST_F(NotifierPeer, WithoutAMachineIdTheTopicBeginsWithTheHostId) {
    auto probe = startProbe({"hide-etc", "hostid", "new", "notify=5", "hold", "end"});
    ASSERT_TRUE(vy::testing::waitFor([&] { return probe->outSoFar().find("holding") != std::string::npos; }))
        << probe->outSoFar() << probe->errSoFar();
    const std::string out = probe->outSoFar();
    const auto at = out.find("hostid ");
    ASSERT_NE(at, std::string::npos);
    // Takes what lies between "hostid " and the line's end: for "hostid 123" at position 0 the
    // newline is at 10, and 10 - 0 - 7 leaves 3 characters.
    const std::string hostId = out.substr(at + 7, out.find('\n', at) - at - 7);
    auto reader = startReader(hostId + "ExecCall");
    ASSERT_TRUE(waitSamples(*reader, 1)) << reader->outSoFar();
    EXPECT_THAT(samplesIn(reader->outSoFar()), ::testing::ElementsAre(expectedSample(probe->pid(), 5)));
    kill(probe->pid(), SIGUSR1);
    EXPECT_EQ(probe->wait(20s).exitCode, 0);
}

// The reader is matched, as the first sample proves, and is then frozen. The second report can no
// longer be acknowledged, so the destructor runs into its full wait.
TEST_F(NotifierPeer, DestructionGivesUpOnAStoppedReaderAfterAboutTenSeconds) {
    auto reader = startReader(machineTopic());
    auto probe = startProbe({"new", "notify=1", "hold", "notify=2", "end"});
    ASSERT_TRUE(waitSamples(*reader, 1)) << reader->outSoFar();
    ASSERT_EQ(kill(reader->pid(), SIGSTOP), 0);
    kill(probe->pid(), SIGUSR1);
    const auto ended = probe->wait(30s);
    // Lets the reader run again before the assertions below, one of which can leave the test
    // early.
    kill(reader->pid(), SIGCONT);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_THAT(ended.err, ::testing::HasSubstr(kAckLine));
    const auto at = ended.out.find("ended after ");
    ASSERT_NE(at, std::string::npos) << ended.out;
    // Skips the 12 characters of "ended after ". The notifier waits 10100 ms, so the upper bound
    // leaves 1400 ms for the teardown and the scheduler.
    const long long ms = std::stoll(ended.out.substr(at + 12));
    EXPECT_GE(ms, 10000);
    EXPECT_LE(ms, 11500);
}

// The participant and the publisher take Fast DDS's default attributes
// first; default profiles can make either impossible to create.
constexpr const char* kProfileHead = R"(<?xml version="1.0" encoding="UTF-8" ?>
<profiles xmlns="http://www.eprosima.com/XMLSchemas/fastRTPS_Profiles">
)";
// Switching off the built-in transports without naming another leaves the participant nothing to
// communicate through.
constexpr const char* kNoTransport = R"(<participant profile_name="none" is_default_profile="true">
  <rtps><useBuiltinTransports>false</useBuiltinTransports></rtps>
</participant>
)";
// Announcing every 2 s cannot keep up a lease of 1 s, so these settings contradict each other and
// no publisher is created.
constexpr const char* kLeaseShorterThanAnnouncement = R"(<publisher profile_name="bad" is_default_profile="true">
  <qos><liveliness><kind>AUTOMATIC</kind>
    <lease_duration><sec>1</sec></lease_duration><announcement_period><sec>2</sec></announcement_period>
  </liveliness></qos>
</publisher>
)";

// The first profile stops the constructor at the participant, the second at the publisher. Either
// way publisher_ is null, so notify() returns false at its first check and the process ends
// normally.
TEST_F(NotifierPeer, WithoutAParticipantOrPublisherTheNotifierStillExistsAndEveryReportFails) {
    for (const char* profile : {kNoTransport, kLeaseShorterThanAnnouncement}) {
        SCOPED_TRACE(profile);
        vy::testing::TempDir dir("notifier-profile");
        vy::testing::writeFile(dir / "profile.xml", std::string(kProfileHead) + profile + "</profiles>\n");
        auto opts = options();
        // Replaces the entry from options() that keeps outside profiles away, so it has to come
        // after that call.
        opts.env["FASTRTPS_DEFAULT_PROFILES_FILE"] = dir / "profile.xml";
        auto probe = startProbe({"new", "notify=1", "notify=2", "end"}, opts);
        const auto ended = probe->wait(20s);
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        EXPECT_THAT(ended.out, ::testing::HasSubstr("notify 1 false\nnotify 2 false\n"));
        // Nothing to wait for: no acknowledgement wait at the end.
        EXPECT_THAT(ended.out, ::testing::ContainsRegex("ended after [0-9]{1,3}\n"));
        EXPECT_THAT(ended.err, ::testing::Not(::testing::HasSubstr(kAckLine)));
    }
}

}  // namespace
