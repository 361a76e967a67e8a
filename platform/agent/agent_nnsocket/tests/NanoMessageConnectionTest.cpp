/*
 * Checks the header translation on handmade bytes, then the connection against real requesters run
 * as separate processes, over ipc and tcp. EchoServer is the server side for several tests: one
 * thread polls and receives, others reply, and a queue under one mutex joins them while a record
 * of what arrived is kept for the assertions. Tests that must control the moment of receiving, or
 * the parts of a reply, use a connection directly. Where a peer program is run, its exit code or
 * its printed "ok" tells whether the replies were right.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "agent/nanomsg/NanoMessageConnection.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsg::test {
namespace {

using core::transport::Message;
using core::transport::MessageView;

Message text(const std::string& s) { return Message(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string text(const Message& m) { return std::string(m.begin(), m.end()); }

// The build supplies both macros, which name the peer programs to run.
const std::string nanomsgPeer = NN_RAW_REQ_PEER;
const std::string nngPeer = NNG_RAW_REQ_PEER;

// A reply socket served by one receiving thread and several replying
// threads, which answer "X" with "re:X" to the sender's envelope.
class EchoServer {
public:
    // All addresses are bound before a thread starts: if bind throws, no running thread is left
    // behind for a destructor to trip over.
    explicit EchoServer(const std::vector<std::string>& addresses, int repliers = 4)
        : connection_(pool_, true, 8 * 1024 * 1024) {
        for (const auto& a : addresses) connection_.bind(a, {"tester"});
        receiver_ = std::thread([this] { receiveLoop(); });
        for (int i = 0; i < repliers; ++i) repliers_.emplace_back([this] { replyLoop(); });
    }
    ~EchoServer() {
        {
            // Set under the mutex, so that a replier between testing its condition and going to
            // sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // The threads use connection_ and the queue, so they must all have ended before the
        // members are destroyed.
        receiver_.join();
        for (auto& t : repliers_) t.join();
    }

    // One received datagram. body is left empty when the datagram has 100 bytes or more; size
    // holds its true length either way.
    struct Seen {
        uint32_t peer;
        uint32_t id;
        std::string body;
        size_t size;
    };
    // Returns a copy, so a test can walk through it while the receiver goes on adding.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    NanoMessageConnection& connection() { return connection_; }

private:
    // Feeds both the record and the work queue, under one lock per datagram, so a datagram that
    // has been answered is already in seen_.
    void receiveLoop() {
        while (!stopped()) {
            pollfd p{connection_.getSelectableSocketDescriptor(), POLLIN, 0};
            // The 20 ms timeout bounds how long a stop request goes unnoticed while no datagram
            // arrives.
            if (::poll(&p, 1, 20) <= 0) continue;
            // Empties the socket before polling again, as several datagrams may be waiting behind
            // one wake-up.
            while (auto d = connection_.recv()) {
                std::lock_guard<std::mutex> lock(mutex_);
                // The text has to be taken before the message is moved into the queue below.
                std::string body = d->second.size() < 100 ? text(d->second) : "";
                seen_.push_back({d->first.getPeerID(), d->first.getNanoMsgID(), body, d->second.size()});
                work_.emplace_back(std::move(d->first), std::move(d->second));
                cv_.notify_one();
            }
        }
    }
    void replyLoop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [&] { return stop_ || !work_.empty(); });
            // After the wait an empty queue means that stop_ is set; work still queued is answered
            // first.
            if (work_.empty()) return;
            auto [header, message] = std::move(work_.front());
            work_.pop_front();
            // Released before sending, so that the repliers really do call send at the same time
            // as each other and as recv.
            lock.unlock();
            EXPECT_GE(connection_.send(header, text("re:" + text(message))), 0);
        }
    }
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stop_;
    }

    // Declared before connection_, which keeps a reference to it, and so destroyed after it.
    foundation::concurrent::threadpool::ThreadPool pool_{1};
    NanoMessageConnection connection_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::deque<std::pair<NanoMsgHeader, Message>> work_;
    std::vector<Seen> seen_;
    std::thread receiver_;
    std::vector<std::thread> repliers_;
};

TEST(NanoMsgHeader, WireFormIsKeysThenTheMarkedIdAndPeerIdsAreNeverZero) {
    // connection key 0 (possible in nanomsg) becomes peer id 1
    const uint8_t wire[] = {0, 0, 0, 0, 0x80, 0, 0, 7};
    auto h = NanoMsgHeader::fromWire(wire, sizeof wire);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->getPeerID(), 1u);
    EXPECT_EQ(h->getNanoMsgID(), 7u);
    EXPECT_EQ(h->toWire(), std::vector<uint8_t>(wire, wire + sizeof wire));
    // through a device: the nearest hop is the last routing word
    const uint8_t twoHops[] = {0, 0, 0, 4, 0, 0, 0, 9, 0x80, 0, 0, 1};
    auto d = NanoMsgHeader::fromWire(twoHops, sizeof twoHops);
    ASSERT_TRUE(d);
    // The keys 4 and 9 are reversed and raised by one, so the peer id, the last word, is 5.
    EXPECT_EQ(d->getRoutingWords(), (std::vector<uint32_t>{10, 5}));
    EXPECT_EQ(d->toWire(), std::vector<uint8_t>(twoHops, twoHops + sizeof twoHops));

    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // "empty" and "id alone" fall short of eight bytes, "part of a word" has seven, "no id" runs
    // off the end of the loop, and "words after the id" has its id at offset 4 of 12.
    for (const auto& b : std::vector<Bad>{{"empty", {}},
                                          {"id alone", {0x80, 0, 0, 1}},
                                          {"no id", {0, 0, 0, 1, 0, 0, 0, 2}},
                                          {"part of a word", {0, 0, 0, 1, 0x80, 0, 0}},
                                          {"words after the id", {0, 0, 0, 1, 0x80, 0, 0, 1, 0, 0, 0, 3}}}) {
        SCOPED_TRACE(b.name);
        EXPECT_FALSE(NanoMsgHeader::fromWire(b.bytes.data(), b.bytes.size()));
    }
    NanoMsgHeader set({3});
    // Bit 31 is dropped, which leaves 5.
    set.setNanoMsgID(0x80000005u);
    EXPECT_EQ(set.getNanoMsgID(), 5u);
    EXPECT_TRUE(NanoMsgHeader().toWire().empty());
}

TEST(NanoMessageConnection, BindFailuresThrowAndShutdownCloses) {
    foundation::concurrent::threadpool::ThreadPool pool(1);
    NanoMessageConnection c(pool, true, 8 * 1024 * 1024);
    // The socket already exists here, but no address has been bound.
    EXPECT_FALSE(c.is_open());
    EXPECT_THROW(c.bind("nonsense://x", {}), std::runtime_error);
    vy::testing::TempDir dir("nn");
    c.bind("ipc://" + dir / "s", {"alice"});
    c.bind("tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort()), {"bob"});
    EXPECT_TRUE(c.is_open());
    // Each bind adds its principals to those of earlier ones, and the failed bind had none to add.
    EXPECT_EQ(c.principals(), (std::set<std::string>{"alice", "bob"}));
    EXPECT_FALSE(c.recv());
    EXPECT_EQ(c.send(NanoMsgHeader(), text("x")), -1);  // no route
    c.shutdown();
    // The second call finds the socket gone and does nothing.
    c.shutdown();
    EXPECT_FALSE(c.is_open());
    EXPECT_EQ(c.getSelectableSocketDescriptor(), -1);
    EXPECT_FALSE(c.recv());
    // This envelope has a route, unlike the one above, so the -1 comes from the closed socket.
    EXPECT_EQ(c.send(NanoMsgHeader({1}, 1), text("x")), -1);
    EXPECT_THROW(c.bind("ipc://" + dir / "t", {}), std::runtime_error);
}

// What connect(2) on the unix socket at path gives a process running as
// nobody: "connected" or the errno text.
std::string connectAsNobody(const std::string& path) {
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    // Done in a child because giving up the user id for good would spoil the rest of the test run.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const char* outcome = "connected";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure starts zeroed and the last byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The group goes first: once the user id is given up, the right to change groups is gone
        // with it.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            outcome = "cannot drop privileges";
        else if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            outcome = std::strerror(errno);
        (void)!::write(fds[1], outcome, std::strlen(outcome));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[128];
    // Ends when read returns 0, which needs every write end closed: the parent closed its own
    // above, and the child's closes when it exits.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return out;
}

TEST(NanoMessageConnection, AnIpcSocketIsOpenToItsOwnerAndTheConfiguredGroupOnly) {
    // The process's own group, because an owner without special rights may give a file only to a
    // group it belongs to.
    const std::string ownGroup = ::getgrgid(::getgid())->gr_name;
    struct Case {
        std::string name;
        const char* group;  // the group variable; null: unset
        bool binds;
        mode_t mode;
    };
    const std::vector<Case> cases{
        {"owner only", nullptr, true, 0600},
        {"empty group setting", "", true, 0600},
        {"the owner's group", ownGroup.c_str(), true, 0660},
        {"a group that does not exist", "no-such-group-here", false, 0},
    };
    foundation::concurrent::threadpool::ThreadPool pool(1);
    vy::testing::TempDir dir("nn-mode");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.group)
            ::setenv(ipcGroupVariable, c.group, 1);
        else
            ::unsetenv(ipcGroupVariable);
        NanoMessageConnection connection(pool, true, 1024);
        // Names the file by the case's index, s0 to s3, so that no case meets the socket file of
        // another.
        const std::string path = dir / ("s" + std::to_string(&c - cases.data()));
        if (!c.binds) {
            // nanomsg accepts this address; the throw comes from the group lookup after it, and
            // bind then takes the endpoint down without marking the connection bound.
            EXPECT_THROW(connection.bind("ipc://" + path, {}), std::runtime_error);
            EXPECT_FALSE(connection.is_open());
            continue;
        }
        connection.bind("ipc://" + path, {});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        // The mask keeps the permission, set-id and sticky bits and removes the file type.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_gid, ::getgid());
        // Only root may switch to another user, so the connection attempt is left out for other
        // users.
        if (::geteuid() == 0) {
            EXPECT_EQ(connectAsNobody(path), std::strerror(EACCES));
        }
    }
    ::unsetenv(ipcGroupVariable);
}

// One peer process to start. name holds the address it connects to, and tag is the text its bodies
// begin with, up to the colon.
struct PeerRun {
    std::string name;
    std::string program;
    std::string tag;
};

TEST(NanoMessageConnection, RepliesReachOnlyTheirPeerWithItsRequestIdOverIpcAndTcp) {
    vy::testing::TempDir dir("nn");
    std::string ipc = "ipc://" + dir / "exchange";
    std::string tcp = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    EchoServer server({ipc, tcp});
    const int count = 200;
    std::vector<PeerRun> runs = {{ipc, nanomsgPeer, "nn-ipc"},
                                 {ipc, nngPeer, "nng-ipc"},
                                 {tcp, nanomsgPeer, "nn-tcp"},
                                 {tcp, nngPeer, "nng-tcp"}};
    std::vector<std::unique_ptr<vy::testing::BackgroundProcess>> peers;
    // All four are started before the first wait, so that their requests overlap and a reply sent
    // to the wrong peer can show up.
    for (const auto& r : runs)
        peers.push_back(std::make_unique<vy::testing::BackgroundProcess>(
            std::vector<std::string>{r.program, r.name, std::to_string(count), r.tag}));
    for (size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(runs[i].tag);
        auto result = peers[i]->wait(std::chrono::seconds(20));
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.out << result.err;
    }
    // each peer had one peer id of its own, never 0, and sent ids 1..count
    std::map<std::string, std::set<uint32_t>> peerIdsByTag;
    std::map<std::string, std::set<uint32_t>> requestIdsByTag;
    for (const auto& s : server.seen()) {
        // A body such as "nn-ipc:5" is filed under "nn-ipc".
        auto tag = s.body.substr(0, s.body.find(':'));
        peerIdsByTag[tag].insert(s.peer);
        requestIdsByTag[tag].insert(s.id);
    }
    std::set<uint32_t> allPeers;
    for (const auto& r : runs) {
        SCOPED_TRACE(r.tag);
        // Has to be an ASSERT, because the lines below dereference begin() of this set.
        ASSERT_EQ(peerIdsByTag[r.tag].size(), 1u);
        EXPECT_NE(*peerIdsByTag[r.tag].begin(), 0u);
        allPeers.insert(*peerIdsByTag[r.tag].begin());
        // 200 different ids with 1 as the smallest and 200 as the largest can only be 1 to 200
        // without a gap.
        EXPECT_EQ(requestIdsByTag[r.tag].size(), size_t(count));
        EXPECT_EQ(*requestIdsByTag[r.tag].begin(), 1u);
        EXPECT_EQ(*requestIdsByTag[r.tag].rbegin(), uint32_t(count));
    }
    // Two runs sharing a peer id would leave fewer than four entries.
    EXPECT_EQ(allPeers.size(), runs.size());
}

TEST(NanoMessageConnection, ADatagramOverTheReceiveLimitIsNotDelivered) {
    vy::testing::TempDir dir("nn");
    std::string ipc = "ipc://" + dir / "exchange";
    EchoServer server({ipc});
    // A body of 8388605 bytes and the 4-byte request id make 8388609, one byte over the limit of
    // 8388608.
    auto big = vy::testing::runProcess({nanomsgPeer, ipc, "big", std::to_string(8 * 1024 * 1024 - 3)});
    EXPECT_EQ(big.out, "ok\n");
    // the limit counts the request id word of the protocol header too
    const size_t largest = 8 * 1024 * 1024 - 4;
    auto limit = vy::testing::runProcess({nanomsgPeer, ipc, "bigreply", std::to_string(largest)});
    EXPECT_EQ(limit.out, "ok\n");
    // A new requester is still served after the oversized datagram. Its three requests and the
    // large one make up the four waited for below.
    auto after = vy::testing::runProcess({nanomsgPeer, ipc, "3", "after"});
    EXPECT_EQ(after.out, "ok\n");
    // the largest datagram arrives; only the one above it is missing
    EXPECT_TRUE(vy::testing::waitFor([&] { return server.seen().size() >= 4; }));
    std::vector<size_t> sizes;
    for (const auto& s : server.seen()) sizes.push_back(s.size);
    // Exactly one datagram of the largest size: the request of 8388604 bytes, which with its id
    // just meets the limit.
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), largest), 1) << ::testing::PrintToString(sizes);
    for (size_t s : sizes) EXPECT_LE(s, largest);
}

TEST(NanoMessageConnection, SeveralMessagesGoOutAsOneDatagram) {
    vy::testing::TempDir dir("nn");
    std::string ipc = "ipc://" + dir / "exchange";
    foundation::concurrent::threadpool::ThreadPool pool(1);
    NanoMessageConnection c(pool, true, 1024);
    c.bind(ipc, {});
    std::thread server([&] {
        // Gives up after about five seconds (500 rounds of 10 ms), so the join below ends even if
        // no request comes.
        for (int i = 0; i < 500; ++i) {
            if (auto d = c.recv()) {
                std::vector<Message> parts;
                parts.push_back(text("re:"));
                // The empty message in the middle takes sendParts through its case for a part of
                // length 0.
                parts.push_back(text(""));
                // Moves only the body out of the pair; the envelope in d->first is still needed
                // for the send.
                parts.push_back(std::move(d->second));
                EXPECT_GE(c.send(d->first, parts), 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto peer = vy::testing::runProcess({nngPeer, ipc, "1", "parts"});
    server.join();
    EXPECT_EQ(peer.out, "ok\n");
}

// The received message holds nanomsg's own buffer: views must keep it alive
// past the message and the socket, and it is freed once (the sanitizer
// build reports a second free, a read after it or a leak).
TEST(NanoMessageConnection, AReceivedBodyOutlivesItsMessageAndTheSocketInItsViews) {
    vy::testing::TempDir dir("nn");
    std::string ipc = "ipc://" + dir / "exchange";
    const size_t size = 1024 * 1024;
    foundation::concurrent::threadpool::ThreadPool pool(1);
    // Declared outside the block, so that both views outlive the connection and its socket.
    MessageView all, tail;
    {
        // Twice the body size leaves room for the request id, which counts towards the limit.
        NanoMessageConnection c(pool, true, 2 * size);
        c.bind(ipc, {});
        vy::testing::BackgroundProcess peer({nanomsgPeer, ipc, "bigreply", std::to_string(size)});
        std::optional<std::pair<NanoMsgHeader, Message>> d;
        ASSERT_TRUE(vy::testing::waitFor([&] {
            pollfd p{c.getSelectableSocketDescriptor(), POLLIN, 0};
            (void)::poll(&p, 1, 100);
            // Assigns and tests in one step: the wait ends as soon as d holds a datagram.
            return bool(d = c.recv());
        }));
        ASSERT_EQ(d->second.size(), size);
        all = d->second.makeView();
        tail = all.makeView(size - 16, 16);
        // Copied out because d.reset() destroys the envelope along with the message.
        NanoMsgHeader header = d->first;
        // From here on only the two views keep nanomsg's buffer alive.
        d.reset();
        std::vector<Message> reply;
        reply.push_back(text("re:"));
        // The reply body is built from the view, so this send reads the buffer after the received
        // message is gone.
        reply.push_back(Message(all));
        EXPECT_GE(c.send(header, reply), 0);
        auto result = peer.wait(std::chrono::seconds(20));
        EXPECT_EQ(result.out, "ok\n") << result.err;
    }
    // The connection is closed by now; comparing the bytes forces a read of the buffer through
    // both views.
    EXPECT_EQ(tail.toVector(), all.makeView(size - 16, 16).toVector());
    // Leaves tail as the last holder, a view that was made from another view.
    all = MessageView();
    EXPECT_EQ(tail.size(), 16u);
}

TEST(NanoMessageConnection, NanocatAsACookedRequesterGetsItsReply) {
    vy::testing::TempDir dir("nn");
    std::string ipc = "ipc://" + dir / "exchange";
    EchoServer server({ipc});
    // nanocat's ordinary REQ socket makes its own request id and accepts only a reply that carries
    // it, so the printed text shows that the id came back unchanged.
    auto r = vy::testing::runProcess({"nanocat", "--req", "--connect", ipc, "--data", "hello", "--ascii"});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    EXPECT_EQ(r.out, "re:hello\n");
}

}  // namespace
}  // namespace agent::nanomsg::test
