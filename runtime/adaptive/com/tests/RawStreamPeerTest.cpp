// Raw data streams between real processes on 127.0.0.1. Every process's first
// stream takes port 51234, so each case runs in a network namespace of its
// own; the library runs in raw_stream_peer processes, and the misbehaving
// ends are plain sockets of vy::testing::SocketPeer.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StreamPattern.h"
#include "vy/testing/NetNamespace.h"
#include "vy/testing/Process.h"
#include "vy/testing/SocketPeer.h"
#include "vy/testing/TempDir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using vy::testing::BackgroundProcess;
using vy::testing::PeerBehaviour;
using vy::testing::ProcessResult;
using vy::testing::SocketPeer;
using Args = std::vector<std::string>;

// Splits on '\n' and drops it, so "a\nb\n" gives {"a", "b"} with no empty entry at the end. Empty
// text gives no lines at all, while a blank line in the middle stays as "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Takes its own copy of the arguments, because the path of the program has to go in front as
// argv[0].
std::vector<std::string> withPeer(Args args) {
    args.insert(args.begin(), vy::testing::selfDir() + "/raw_stream_peer");
    return args;
}

// A finished peer: its step outcomes (stderr) and its library log (stdout).
struct PeerRun {
    // finished() fills these fields by position, so their order must stay result, outcomes, log.
    ProcessResult result;
    std::vector<std::string> outcomes;
    std::vector<std::string> log;
};

// Uses EXPECT rather than ASSERT because ASSERT only compiles in functions returning void. A
// crashed peer is therefore still returned, and the caller's comparison shows how far it got. Exit
// code 0 is demanded even of runs whose steps fail: a failed step shows up as an "error" line in
// the outcomes, not in the exit code.
PeerRun finished(ProcessResult result) {
    PeerRun run{result, lines(result.err), lines(result.out)};
    EXPECT_TRUE(result.exited && !result.signaled) << "signal " << result.termSignal << "\n" << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return run;
}

PeerRun runPeer(const Args& args) { return finished(vy::testing::runProcess(withPeer(args))); }

class RawStreamPeer : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no case runs in a network it shares
    // with others.
    void SetUp() override { ASSERT_EQ(vy::testing::enterPrivateNetwork(), ""); }

    // Starts a peer that waits and returns once it listens.
    std::unique_ptr<BackgroundProcess> startListening(const Args& args) {
        // The process is handed out by pointer and keeps running; the caller collects it with
        // wait() once the other end has done its part.
        auto peer = std::make_unique<BackgroundProcess>(withPeer(args));
        // The text is part of both the untimed and the timed log line ("WaitForConnection listen
        // success"), so either kind of wait is recognised. Connecting earlier would risk a
        // refusal, which the library reports as error 3 instead of trying again.
        EXPECT_TRUE(vy::testing::waitFor([&] { return peer->outSoFar().find("listen success") != std::string::npos; }))
            << peer->errSoFar();
        return peer;
    }
};

TEST_F(RawStreamPeer, EveryWaitOfAProcessTakesTheNextPortWhateverServerWaits) {
    // The second and third wait both follow the second "server" step, yet the ports run on as
    // 51235 and 51236: the count belongs to the process and not to one server.
    BackgroundProcess peer(withPeer({"server", "wait", "shutdown", "server", "wait", "shutdown", "wait", "shutdown"}));
    for (std::uint16_t port : {51234, 51235, 51236}) {
        SCOPED_TRACE(port);
        // Nothing here waits for the peer to listen first, so the connection has to come about
        // within the 10 seconds given to WaitConnected.
        auto client = SocketPeer::Connect(port, PeerBehaviour::ReadAll);
        ASSERT_TRUE(client->WaitConnected(10s)) << client->Error();
        // The close comes from the peer's "shutdown" step, after which it goes on to its next wait
        // and the loop to the next port.
        EXPECT_TRUE(client->WaitPeerClosed(10s));
    }
    const auto run = finished(peer.wait());
    EXPECT_THAT(run.outcomes, ElementsAreArray({"wait ok 0", "shutdown ok 0", "wait ok 0", "shutdown ok 0", "wait ok 0",
                                                "shutdown ok 0"}));
}

TEST_F(RawStreamPeer, TheThirdClientOfAProcessConnectsToPort51236) {
    // The plain listener must stand before the peer runs, since a connect to a port without a
    // listener is refused.
    auto listener = SocketPeer::Listen(51236, PeerBehaviour::ReadAll);
    ASSERT_EQ(listener->Error(), "");
    // Each "client" step uses up a port (51234, 51235, 51236) even though the first two never
    // connect. Such steps write no outcome line, so six steps give three outcomes.
    const auto run = runPeer({"client", "client", "client", "connect", "write=5", "shutdown"});
    EXPECT_THAT(run.outcomes, ElementsAreArray({"connect ok 0", "write ok 5", "shutdown ok 0"}));
    EXPECT_THAT(run.log, ::testing::Contains("Raw Data Stream Ctor mClientPort is 51236"));
    EXPECT_THAT(run.log, ::testing::Contains("Raw Data Stream Connect port is 51236"));
    // Waiting for the close first makes sure that the whole block is in before it is compared. For
    // five bytes the pattern is 5, 12, 19, 26, 33.
    ASSERT_TRUE(listener->WaitPeerClosed(10s));
    EXPECT_EQ(listener->Received(), ara::com::raw::test::patternBlock(5));
}

TEST_F(RawStreamPeer, BlocksOfSeveralSizesArriveWholeBothWays) {
    // Runs from a single byte to 3145735 bytes, an odd size well above 64 KiB that a single send
    // or receive is unlikely to move.
    const std::size_t sizes[] = {1, 64, 4096, 65536, 3 * 1024 * 1024 + 7};
    Args serverArgs{"server", "wait"}, clientArgs{"client", "connect"};
    std::vector<std::string> serverOutcomes{"wait ok 0"}, clientOutcomes{"connect ok 0"};
    // For each size the client writes while the server receives, then they change places. The two
    // lists must stay mirrored: if both ends wrote a large block first, both could block on full
    // socket buffers. The expected outcomes grow in the same loop, so they keep step with the
    // arguments.
    for (std::size_t size : sizes) {
        const std::string n = std::to_string(size);
        serverArgs.insert(serverArgs.end(), {"recv=" + n, "write=" + n});
        clientArgs.insert(clientArgs.end(), {"write=" + n, "recv=" + n});
        serverOutcomes.insert(serverOutcomes.end(), {"recv ok " + n, "write ok " + n});
        clientOutcomes.insert(clientOutcomes.end(), {"write ok " + n, "recv ok " + n});
    }
    serverArgs.push_back("shutdown");
    clientArgs.push_back("shutdown");
    serverOutcomes.push_back("shutdown ok 0");
    clientOutcomes.push_back("shutdown ok 0");

    // The server runs in the background and the client in the foreground, so the server's result
    // can only be collected after the client has ended.
    auto server = startListening(serverArgs);
    const auto client = runPeer(clientArgs);
    const auto served = finished(server->wait(30s));
    EXPECT_EQ(client.outcomes, clientOutcomes);
    EXPECT_EQ(served.outcomes, serverOutcomes);
}

// One scenario for a server and a client process that talk to each other. Both logs are compared
// whole and in order, so an added, missing or reworded library log line fails the case.
struct LoggedSteps {
    const char* name;
    Args server;
    Args client;
    std::vector<std::string> serverLog;
    std::vector<std::string> clientLog;
};

TEST_F(RawStreamPeer, EachStepWritesItsLogLines) {
    // The descriptor numbers are fixed because the system hands out the lowest free one: after the
    // three standard streams a client socket gets 3, and a server gets 3 for listening and 4 for
    // the accepted connection. A peer that opened another file first would shift them. The clients
    // ask for 16 bytes but log 3, because a read returns what the server wrote. A destructor that
    // logs -1 found its socket already closed by a shutdown.
    const LoggedSteps cases[] = {
        {"untimed",
         {"server", "wait", "read=16", "write=3", "shutdown"},
         {"client", "connect", "write=16", "read=16", "shutdown"},
         {"Raw Data Stream listen success", "Raw Data Stream accept success mAcceptedFD is 4",
          "Raw Data Stream accept success mFD is 3", "Raw Data Stream ReadData element.numberOfBytes is 16",
          "Raw Data Stream Shutdown ", "Raw Data Stream Dtor Accepted FD is -1 Listening FD is -1"},
         {"Raw Data Stream Ctor FD is 3", "Raw Data Stream Ctor mClientPort is 51234",
          "Raw Data Stream Connect port is 51234", "Raw Data Stream numberOfBytes read is 3",
          "Raw Data Stream Shutdown FD 3", "Raw Data Stream Shutdown success", "Raw Data Stream Dtor FD is -1"}},
        {"timed",
         {"server", "wait=5000", "read=16/1000", "write=3/1000", "shutdown=100"},
         {"client", "connect=1000", "write=16/1000", "read=16/1000", "shutdown=100"},
         {"Raw Data Stream WaitForConnection Timeout value is 5000 milliseconds",
          "Raw Data Stream WaitForConnection listen success",
          "Raw Data Stream WaitForConnection accept success mAcceptedFD is 4",
          "Raw Data Stream WaitForConnection accept success mFD is 3",
          "Raw Data Stream ReadData Timeout value is 1000 milliseconds",
          "Raw Data Stream ReadData element.numberOfBytes is 16",
          "Raw Data Stream WriteData Timeout value is 1000 milliseconds",
          "Raw Data Stream Shutdown Timeout value is 100 milliseconds", "Raw Data Stream Shutdown success",
          "Raw Data Stream Dtor Accepted FD is -1 Listening FD is -1"},
         {"Raw Data Stream Ctor FD is 3", "Raw Data Stream Ctor mClientPort is 51234",
          "Raw Data Stream Connect Timeout value is 1000 milliseconds", "Raw Data Stream Connect success",
          "Raw Data Stream WriteData Timeout value is 1000 milliseconds",
          "Raw Data Stream ReadData Timeout value is 1000 milliseconds", "Raw Data Stream numberOfBytes read is 3",
          "Raw Data Stream Shutdown Timeout value is 100 milliseconds", "Raw Data Stream Shutdown FD 3",
          "closeRet is 0", "Raw Data Stream Shutdown success", "Raw Data Stream Dtor FD is -1"}},
        {"left to the destructors",
         {"server", "wait", "read=2"},
         {"client", "connect", "write=2"},
         {"Raw Data Stream listen success", "Raw Data Stream accept success mAcceptedFD is 4",
          "Raw Data Stream accept success mFD is 3", "Raw Data Stream ReadData element.numberOfBytes is 2",
          "Raw Data Stream Dtor Accepted FD is 4 Listening FD is 3", "Raw Data Stream Dtor Closing Accepted FD 4",
          "Raw Data Stream Dtor Closing Listening FD 3"},
         {"Raw Data Stream Ctor FD is 3", "Raw Data Stream Ctor mClientPort is 51234",
          "Raw Data Stream Connect port is 51234", "Raw Data Stream Dtor FD is 3",
          "Raw Data Stream Dtor Closing FD 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A namespace of its own again: the port the last case closed may
        // still be held by a closing connection.
        ASSERT_EQ(vy::testing::enterPrivateNetwork(), "");
        // The client's steps assume a listening server, so this order matters.
        auto server = startListening(c.server);
        const auto client = runPeer(c.client);
        const auto served = finished(server->wait());
        EXPECT_EQ(served.log, c.serverLog);
        EXPECT_EQ(client.log, c.clientLog);
    }
}

// Nobody connects, so the wait ends after 100 ms with error 2. The listening socket outlives the
// time-out: the destructor still finds descriptor 3 and closes it.
TEST_F(RawStreamPeer, ATimedWaitThatNobodyMeetsTimesOut) {
    const auto run = runPeer({"server", "wait=100"});
    EXPECT_THAT(run.outcomes, ElementsAreArray({"wait error 2"}));
    EXPECT_THAT(run.log, ElementsAreArray({"Raw Data Stream WaitForConnection Timeout value is 100 milliseconds",
                                           "Raw Data Stream WaitForConnection listen success",
                                           "Raw Data Stream WaitForConnection accept timedout",
                                           "Raw Data Stream Dtor Accepted FD is -1 Listening FD is 3",
                                           "Raw Data Stream Dtor Closing Listening FD 3"}));
}

// The two ends against a plain socket: the library's process listens or connects.
enum class Role { Server, Client };

// The role names the library's end, so the plain socket takes the opposite one: a library client
// needs a listener, a library server needs somebody who connects.
std::unique_ptr<SocketPeer> plainPeerFor(Role role, PeerBehaviour behaviour) {
    return role == Role::Client ? SocketPeer::Listen(51234, behaviour) : SocketPeer::Connect(51234, behaviour);
}

// Runs the library's process to its end against a plain socket and puts the step that makes the
// connection ("wait" or "connect") in front of the given steps. With keep set, the caller gets the
// plain socket and can check what arrived; otherwise it is destroyed on return, when the process
// has already ended.
PeerRun runAgainst(Role role, PeerBehaviour behaviour, const Args& steps, std::unique_ptr<SocketPeer>* keep = nullptr) {
    // Created before the process starts. A library client would be refused without it; for a
    // library server the plain end starts connecting before the port is open, so it has to hold
    // out until then.
    auto plain = plainPeerFor(role, behaviour);
    Args args{role == Role::Server ? "server" : "client", role == Role::Server ? "wait" : "connect"};
    args.insert(args.end(), steps.begin(), steps.end());
    auto run = runPeer(args);
    if (keep) *keep = std::move(plain);
    return run;
}

const char* roleName(Role role) { return role == Role::Server ? "server" : "client"; }

TEST_F(RawStreamPeer, ATimedReadFromAPeerThatNeverSendsTimesOut) {
    for (Role role : {Role::Server, Role::Client}) {
        SCOPED_TRACE(roleName(role));
        // Both rounds use port 51234 again, so each needs a fresh namespace.
        ASSERT_EQ(vy::testing::enterPrivateNetwork(), "");
        // The number after the slash is the time-out in milliseconds: up to 16 bytes within 150
        // ms.
        const auto run = runAgainst(role, PeerBehaviour::NeverSend, {"read=16/150"});
        EXPECT_THAT(run.outcomes,
                    ElementsAreArray({role == Role::Server ? "wait ok 0" : "connect ok 0", "read error 2"}));
        const std::vector<std::string> expected{"Raw Data Stream ReadData Timeout value is 150 milliseconds",
                                                "Raw Data Stream ReadData errno is 11",
                                                "Raw Data Stream ReadData no data received within timeout"};
        // Looks for the three lines as one unbroken run, because the lines around them differ
        // between the two roles. Errno 11 is EAGAIN, which a receive reports when its time-out
        // expires.
        EXPECT_NE(std::search(run.log.begin(), run.log.end(), expected.begin(), expected.end()), run.log.end());
    }
}

TEST_F(RawStreamPeer, APeerThatClosesGivesAnEmptyReadAndAFailedWriteWithoutSignal) {
    for (Role role : {Role::Server, Role::Client}) {
        SCOPED_TRACE(roleName(role));
        ASSERT_EQ(vy::testing::enterPrivateNetwork(), "");
        // The read sees the end of the stream and succeeds with 0 bytes. The write is repeated
        // because the first one after a close can still succeed: the kernel accepts the data and
        // learns only from the answer that the other end is gone. A SIGPIPE would end the process
        // and be caught in finished().
        const auto run = runAgainst(role, PeerBehaviour::CloseAtOnce, {"read=16", "writeuntilfail=4096"});
        EXPECT_THAT(run.outcomes, ElementsAreArray({role == Role::Server ? "wait ok 0" : "connect ok 0", "read ok 0",
                                                    "writeuntilfail error 6"}));
        EXPECT_THAT(run.log, ::testing::Contains("Raw Data Stream WriteData Connection shut down during writing"));
    }
}

TEST_F(RawStreamPeer, ConnectingWithNobodyListeningIsRefused) {
    // Tries the same stream without and with a time-out. The second attempt gives error 3 again
    // rather than error 1, so a refused connect leaves the stream able to try once more. Errno 111
    // is ECONNREFUSED.
    const auto run = runPeer({"client", "connect", "connect=200"});
    EXPECT_THAT(run.outcomes, ElementsAreArray({"connect error 3", "connect error 3"}));
    EXPECT_THAT(run.log, ::testing::Contains("Raw Data Stream Connect failed with errno 111"));
    EXPECT_THAT(run.log, ::testing::Contains("Raw Data Stream Connect failed with connection refused "));
}

TEST_F(RawStreamPeer, StreamsWithoutAnOpenSocketReportNotConnected) {
    // The first shutdown of a client that never connected succeeds, as its socket exists from
    // construction. After that every step gives error 1, even connect, so a client stream cannot
    // be used again. A server has no socket before its first wait, so its very first step fails.
    struct Case {
        const char* name;
        Args steps;
        std::vector<std::string> outcomes;
    } const cases[] = {
        {"client shut down twice",
         {"client", "shutdown", "shutdown", "read=4", "write=4", "connect", "shutdown=5"},
         {"shutdown ok 0", "shutdown error 1", "read error 1", "write error 1", "connect error 1", "shutdown error 1"}},
        {"server that never waited",
         {"server", "read=4", "read=4/10", "write=4", "write=4/10", "shutdown", "shutdown=5"},
         {"read error 1", "read error 1", "write error 1", "write error 1", "shutdown error 1", "shutdown error 1"}},
    };
    // No step here gets as far as using a port, so the cases can share one namespace.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runPeer(c.steps).outcomes, c.outcomes);
    }
}

TEST_F(RawStreamPeer, AShutdownWithATimeOutOfZeroOrLessClosesNothing) {
    // The two values differ only in what they report: 0 gives error 2 and -5 gives success.
    const std::pair<const char*, const char*> shutdowns[] = {{"shutdown=0", "shutdown error 2"},
                                                             {"shutdown=-5", "shutdown ok 0"}};
    for (Role role : {Role::Server, Role::Client}) {
        for (const auto& [step, outcome] : shutdowns) {
            SCOPED_TRACE(std::string(roleName(role)) + " " + step);
            ASSERT_EQ(vy::testing::enterPrivateNetwork(), "");
            std::unique_ptr<SocketPeer> plain;
            // The write and the untimed shutdown after the step show that the connection was still
            // open; on a closed stream both would give error 1.
            const auto run = runAgainst(role, PeerBehaviour::ReadAll, {step, "write=8", "shutdown"}, &plain);
            EXPECT_EQ(run.outcomes, (std::vector<std::string>{role == Role::Server ? "wait ok 0" : "connect ok 0",
                                                              outcome, "write ok 8", "shutdown ok 0"}));
            ASSERT_TRUE(plain->WaitPeerClosed(10s));
            EXPECT_EQ(plain->Received(), ara::com::raw::test::patternBlock(8));
        }
    }
}

TEST_F(RawStreamPeer, AWaitWithoutShutdownClosesTheEarlierConnection) {
    // The second wait moves to port 51235 although the first connection was never shut down, and
    // the write that follows goes to the newer connection only.
    BackgroundProcess peer(withPeer({"server", "wait", "wait", "write=3", "shutdown"}));
    auto first = SocketPeer::Connect(51234, PeerBehaviour::ReadAll);
    ASSERT_TRUE(first->WaitConnected(10s)) << first->Error();
    auto second = SocketPeer::Connect(51235, PeerBehaviour::ReadAll);
    ASSERT_TRUE(second->WaitConnected(10s)) << second->Error();
    EXPECT_TRUE(first->WaitPeerClosed(10s));
    // The three bytes 3, 10, 17 must all turn up at the second socket and none at the first.
    EXPECT_EQ(first->Received(), "");
    ASSERT_TRUE(second->WaitPeerClosed(10s));
    EXPECT_EQ(second->Received(), ara::com::raw::test::patternBlock(3));
    const auto run = finished(peer.wait());
    EXPECT_THAT(run.outcomes, ElementsAreArray({"wait ok 0", "wait ok 0", "write ok 3", "shutdown ok 0"}));
}

TEST_F(RawStreamPeer, AServerWaitsAgainAfterAShutdownOnTheNextPort) {
    vy::testing::TempDir dir("raw");
    // The file is a signal between the processes: the client's "until" step holds back its second
    // connect until the test creates it.
    const std::string go = dir / "second-wait";
    auto server = startListening({"server", "wait", "recv=4", "shutdown", "wait", "recv=5", "shutdown"});
    // The second "client" step takes port 51235, the same port as the server's second wait,
    // because both processes count from 51234.
    BackgroundProcess second(
        withPeer({"client", "connect", "write=4", "drop", "client", "until=" + go, "connect", "write=5"}));
    // The first and last match differ only once the text has been logged twice, which means that
    // the second wait is listening. Without this check the second connect could come too early and
    // be refused.
    ASSERT_TRUE(vy::testing::waitFor([&] {
        const std::string out = server->outSoFar();
        return out.find("listen success") != out.rfind("listen success");
    })) << server->errSoFar();
    vy::testing::writeFile(go, "");
    const auto client = finished(second.wait());
    const auto served = finished(server->wait());
    EXPECT_THAT(client.outcomes, ElementsAreArray({"connect ok 0", "write ok 4", "connect ok 0", "write ok 5"}));
    EXPECT_THAT(served.outcomes, ElementsAreArray({"wait ok 0", "recv ok 4", "shutdown ok 0", "wait ok 0", "recv ok 5",
                                                   "shutdown ok 0"}));
    EXPECT_THAT(client.log, ::testing::Contains("Raw Data Stream Connect port is 51235"));
}

TEST_F(RawStreamPeer, AWholeBlockReachesAPeerThatReadsSlowly) {
    // Larger than what the loopback socket buffers take at once, so a send
    // with a time-out returns after part of the block and the rest follows.
    constexpr std::size_t kBlock = 8 * 1024 * 1024;
    const std::string n = std::to_string(kBlock);
    // The same 8388608 bytes go out once without a time-out and once with one of 50 ms; both must
    // report the full size as written.
    for (const std::string& write : {"write=" + n, "write=" + n + "/50"}) {
        SCOPED_TRACE(write);
        ASSERT_EQ(vy::testing::enterPrivateNetwork(), "");
        std::unique_ptr<SocketPeer> plain;
        const auto run = runAgainst(Role::Client, PeerBehaviour::ReadSlowly, {write, "shutdown"}, &plain);
        EXPECT_EQ(run.outcomes, (std::vector<std::string>{"connect ok 0", "write ok " + n, "shutdown ok 0"}));
        // The process may end while the kernel is still delivering data to the slow reader, so the
        // content is complete only after the close.
        ASSERT_TRUE(plain->WaitPeerClosed(20s));
        // Compared inside EXPECT_TRUE so that a mismatch prints the byte count below and not two
        // blocks of 8 MiB.
        EXPECT_TRUE(plain->Received() == ara::com::raw::test::patternBlock(kBlock))
            << "received " << plain->Received().size() << " bytes";
    }
}

}  // namespace
