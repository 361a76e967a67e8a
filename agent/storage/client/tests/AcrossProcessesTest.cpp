// The storage across processes: the broker, a container with the
// directory and storage plug-ins, and clients in processes of their own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Pattern.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

using vy::testing::BackgroundProcess;
using namespace std::chrono_literals;

// The newline put in front lets the very first line match, and the one behind demands a finished
// line: "flushed 4096" matches neither "flushed 40960" nor a line still being printed. The whole
// output so far is searched, so a line printed before the call counts too.
bool saysLine(BackgroundProcess& p, const std::string& line, std::chrono::milliseconds timeout = 10s) {
    return vy::testing::waitFor([&] { return ("\n" + p.outSoFar()).find("\n" + line + "\n") != std::string::npos; },
                                timeout);
}

// A final newline adds no empty line, and a last line without one is still returned.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A missing file reads as an empty string, so it shows up as a failed comparison and not as an
// error of its own.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class AcrossProcesses : public ::testing::Test {
protected:
    // Containers and clients are started only after the broker says it is bound.
    void SetUp() override {
        broker_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{AGENT_BROKER, address_});
        ASSERT_TRUE(saysLine(*broker_, "bound")) << broker_->errSoFar();
    }
    // The containers are stopped while the broker still runs, and each must end by itself with
    // exit code 0 and the word "stopped". A container killed on purpose would fail this, so kill()
    // takes it off the list.
    void TearDown() override {
        for (auto& host : hosts_) {
            auto r = host->stop();
            EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
            EXPECT_NE(r.out.find("stopped"), std::string::npos) << r.out << r.err;
        }
        hosts_.clear();
        broker_->stop();
    }

    // A container with the plug-ins named (empty: none).
    BackgroundProcess& host(const std::string& directoryPlugin, const std::string& storagePlugin) {
        // The peer takes its arguments by position, so "-" fills the place of a plug-in that is
        // not wanted.
        hosts_.push_back(peer({"host", address_, factory_, user_, directoryPlugin.empty() ? "-" : directoryPlugin,
                               storagePlugin.empty() ? "-" : storagePlugin}));
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function must
        // return a reference.
        EXPECT_TRUE(saysLine(*hosts_.back(), "ready", 20s)) << hosts_.back()->outSoFar() << hosts_.back()->errSoFar();
        // The list holds pointers, so the reference stays valid when more containers are added, up
        // to the kill() of this one.
        return *hosts_.back();
    }
    BackgroundProcess& bothPlugins() { return host(REGISTRY_SERVICE_PLUGIN, STORE_SERVICE_PLUGIN); }
    // Killed: the host is not stopped at the end.
    void kill(BackgroundProcess& h) {
        h.stop(SIGKILL);
        for (auto it = hosts_.begin(); it != hosts_.end(); ++it)
            if (it->get() == &h) {
                // Erasing destroys the process object, so the caller's reference is dead after
                // kill(). The loop must stop here as well, because the iterator is no longer
                // valid.
                hosts_.erase(it);
                break;
            }
    }
    // The caller owns the process; TearDown neither stops nor checks it.
    std::unique_ptr<BackgroundProcess> peer(std::vector<std::string> args) {
        args.insert(args.begin(), STORE_PEER);
        return std::make_unique<BackgroundProcess>(args);
    }

    // Declared first because the paths below are built from it, and thereby destroyed last, after
    // the processes that use the directory.
    vy::testing::TempDir dir_{"store-processes"};
    std::string address_ = "ipc://" + (dir_ / "exchange");
    std::string factory_ = dir_ / "factory";
    std::string user_ = dir_ / "user";
    std::unique_ptr<BackgroundProcess> broker_;
    std::vector<std::unique_ptr<BackgroundProcess>> hosts_;
};

TEST_F(AcrossProcesses, AFileWrittenThroughStreamsOverTheBrokerReadsBackByteIdentical) {
    bothPlugins();
    struct Case {
        const char* path;
        std::size_t size, block;
    };
    // The small case ends in a partial block, 73 blocks of 4096 and 992 bytes more; the large one
    // is exactly three blocks of 1 MiB.
    for (const auto& c : std::vector<Case>{{"small.bin", 300000, 4096}, {"large.bin", 3u << 20, 1u << 20}}) {
        SCOPED_TRACE(c.path);
        auto client = peer({"copy", address_, "copier", c.path, std::to_string(c.size), std::to_string(c.block)});
        auto r = client->wait(60s);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
        EXPECT_NE(r.out.find("identical"), std::string::npos) << r.out;
        // Reads the file from disk, past the storage, so the test does not rest on the client's
        // own verdict alone.
        EXPECT_EQ(slurp(user_ + "/copier/" + c.path), pattern(c.path, c.size));
    }
}

TEST_F(AcrossProcesses, HandMadeBatchesAreAnsweredAndMalformedOnesRefused) {
    bothPlugins();
    auto client = peer({"batch", address_});
    auto r = client->wait(30s);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_NE(r.out.find("ok"), std::string::npos) << r.out;
    // The file on disk shows that the batch took effect, beyond the client's "ok".
    EXPECT_TRUE(std::filesystem::exists(user_ + "/batch/made.txt"));
}

TEST_F(AcrossProcesses, AKilledServiceFailsAPendingReadInsteadOfHanging) {
    auto& h = bothPlugins();
    // A pipe with a writer that never writes: the read stays in the engine.
    std::filesystem::create_directories(user_ + "/reader");
    const std::string pipe = user_ + "/reader/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // On Linux, opening a pipe for both reading and writing succeeds without a partner. It also
    // makes this process a writer, so opening the pipe for reading does not block and the reader
    // sees no end of file.
    const int holder = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    auto client = peer({"pending-read", address_, "reader", "pipe"});
    ASSERT_TRUE(saysLine(*client, "reading")) << client->outSoFar() << client->errSoFar();
    kill(h);
    // The holder is still open during this wait, so the pending read cannot finish through an end
    // of file.
    auto r = client->wait(30s);
    ::close(holder);
    ASSERT_FALSE(r.timedOut) << r.out;
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    // The outcome must start a line of its own. The space after "read" keeps the earlier line
    // "reading" from counting as a completed read.
    EXPECT_NE(r.out.find("\nerror "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nread "), std::string::npos) << r.out;
}

TEST_F(AcrossProcesses, EightClientProcessesAtOnceLoseAndDuplicateNothing) {
    bothPlugins();
    auto reserver = peer({"reserve", address_, "load", "all.log"});
    auto reserved = reserver->wait(20s);
    ASSERT_TRUE(reserved.exited && reserved.exitCode == 0) << reserved.out << reserved.err;
    // The reserver prints the stream's id on its first line; at() throws if there is none, which
    // fails the test here.
    const std::string shared = linesOf(reserved.out).at(0);
    constexpr int kClients = 8, kRecords = 40;
    std::vector<std::unique_ptr<BackgroundProcess>> clients;
    // All clients are started before the first is waited for, so that they write to the shared
    // stream at the same time.
    for (int i = 0; i < kClients; ++i)
        clients.push_back(peer({"load", address_, "client" + std::to_string(i), std::to_string(kRecords), shared}));
    for (auto& c : clients) {
        auto r = c->wait(60s);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
        EXPECT_NE(r.out.find("done"), std::string::npos) << r.out;
    }
    std::map<std::string, int> seen;
    for (const auto& line : linesOf(slurp(user_ + "/load/all.log"))) ++seen[line];
    // 8 clients with 40 records make 320 distinct lines; a lost or torn record changes the count.
    // This must precede the loop below, where seen[line] inserts a missing line with a count of 0.
    EXPECT_EQ(seen.size(), std::size_t(kClients * kRecords));
    for (int i = 0; i < kClients; ++i)
        for (int k = 0; k < kRecords; ++k) {
            const auto line = "client" + std::to_string(i) + " " + std::to_string(k);
            EXPECT_EQ(seen[line], 1) << line;
        }
}

TEST_F(AcrossProcesses, ASinkKeepsAPrefixOfItsSequenceWhileTheServiceIsKilledAndRestarted) {
    // The directory lives on; the storage's container is killed each round.
    host(REGISTRY_SERVICE_PLUGIN, "");
    // The fixed seed repeats the same flush counts from run to run.
    std::mt19937 random(29);
    constexpr std::size_t kBlock = 4096;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto& storage = host("", STORE_SERVICE_PLUGIN);
        // A new file for each round, so data from an earlier round cannot satisfy the checks.
        const std::string path = "round" + std::to_string(round) + ".bin";
        auto client = peer({"sink-loop", address_, "crash", path, std::to_string(kBlock)});
        // With 3 drawn, the kill waits for "flushed 12288". The client keeps running meanwhile, so
        // it may have got further by the time the kill lands.
        const auto flushes = std::uniform_int_distribution<int>(1, 40)(random);
        ASSERT_TRUE(saysLine(*client, "flushed " + std::to_string(flushes * kBlock), 30s))
            << client->outSoFar() << client->errSoFar() << "\nstorage: " << storage.outSoFar() << storage.errSoFar();
        kill(storage);
        auto r = client->wait(30s);
        ASSERT_FALSE(r.timedOut) << r.out;
        EXPECT_NE(r.out.find("\nerror "), std::string::npos) << r.out;
        // Ends up as the last count the client reported; 8 is the length of "flushed ".
        std::size_t lastFlush = 0;
        for (const auto& line : linesOf(r.out))
            if (line.rfind("flushed ", 0) == 0) lastFlush = std::stoul(line.substr(8));
        const auto file = slurp(user_ + "/crash/" + path);
        // The file may be longer than the last report, since data can arrive after it, but flushed
        // bytes must not be missing.
        EXPECT_GE(file.size(), lastFlush);
        // Compared with a pattern of the file's own length, so a prefix of any length passes while
        // a gap or a swapped block does not. EXPECT_TRUE keeps the bytes out of the failure
        // message.
        EXPECT_TRUE(file == pattern(path, file.size())) << "not a prefix of the sequence";
    }
}

// The storage in the process that hosts the exchange, limited to 64
// descriptors, and clients that die with a stream open.
class DeadClients : public ::testing::Test {
protected:
    // prlimit sets both the soft and the hard limit and then becomes the host, so pid() is the
    // host's own. No broker is started, as the host binds the address itself.
    void SetUp() override {
        host_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"prlimit", "--nofile=64:64", "--", AGENT_SERVICE_HOST, "--bind", address_,
                                     REGISTRY_SERVICE_PLUGIN, STORE_SERVICE_PLUGIN, factory_, user_});
        ASSERT_TRUE(saysLine(*host_, "ready", 20s)) << host_->outSoFar() << host_->errSoFar();
        // Confirms that the limit is in force; rfind with position 0 tests whether the text starts
        // with "64 ".
        ASSERT_EQ(vy::testing::proc::limit(host_->pid(), "Max open files").rfind("64 ", 0), 0u);
    }
    void TearDown() override {
        auto r = host_->stop();
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    }
    // Descriptors the host holds on files below the user root.
    std::vector<std::string> filesOpenInHost() const {
        std::vector<std::string> files;
        for (int fd : vy::testing::proc::openDescriptors(host_->pid())) {
            // A descriptor may be closed between the listing and this look at its link. The error
            // code lets it be skipped instead of throwing.
            std::error_code error;
            const auto target = std::filesystem::read_symlink(
                "/proc/" + std::to_string(host_->pid()) + "/fd/" + std::to_string(fd), error);
            // The slash keeps out paths that merely begin with the same name, and sockets and
            // pipes fail the test as well.
            if (!error && target.string().rfind(user_ + "/", 0) == 0) files.push_back(target.string());
        }
        return files;
    }
    std::unique_ptr<BackgroundProcess> peer(std::vector<std::string> args) {
        args.insert(args.begin(), STORE_PEER);
        return std::make_unique<BackgroundProcess>(args);
    }

    vy::testing::TempDir dir_{"store-dead-clients"};
    std::string address_ = "ipc://" + (dir_ / "exchange");
    std::string factory_ = dir_ / "factory";
    std::string user_ = dir_ / "user";
    std::unique_ptr<BackgroundProcess> host_;
};

TEST_F(DeadClients, KilledClientsLeaveNoStreamOpenAndAFreshClientStillWorks) {
    // In rounds, so that the clients of one round alone stay well below the limit.
    constexpr int kRounds = 5, kPerRound = 10;
    // Folder names run on across rounds: client 3 of round 2 uses "dead23", so no two clients
    // share a file.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<BackgroundProcess>> clients;
        for (int i = 0; i < kPerRound; ++i)
            clients.push_back(peer({"hold", address_, "dead" + std::to_string(round * kPerRound + i), "half.bin"}));
        for (auto& c : clients) ASSERT_TRUE(saysLine(*c, "holding", 20s)) << c->outSoFar() << c->errSoFar();
        // One open file per client. Finding exactly ten also proves that the files are visible to
        // this check, without which the later wait for none would mean nothing.
        ASSERT_EQ(filesOpenInHost().size(), std::size_t(kPerRound));
        // SIGKILL leaves the client no chance to close its stream, so the host has to notice the
        // loss itself.
        for (auto& c : clients) c->stop(SIGKILL);
        // The exchange drops a client that stopped polling within a few seconds.
        EXPECT_TRUE(vy::testing::waitFor([&] { return filesOpenInHost().empty(); }, 30s))
            << filesOpenInHost().size() << " files still open, e.g. " << filesOpenInHost().front();
        // Files left over would spoil the exact count in the next round.
        if (HasFailure()) return;
    }
    // After fifty killed clients, a full copy shows that the host still opens, writes and reads
    // streams.
    auto fresh = peer({"copy", address_, "fresh", "after.bin", "300000", "4096"});
    auto r = fresh->wait(60s);
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_NE(r.out.find("identical"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(user_ + "/fresh/after.bin"), pattern("after.bin", 300000));
}

}  // namespace
}  // namespace agent::persistentstorage::test
