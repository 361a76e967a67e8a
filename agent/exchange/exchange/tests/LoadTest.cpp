// Sixteen clients in pairs, each on its own thread, exchanging requests and
// results through a pipeline on the real clock. Now and then a client is
// slow to come back, so that deliveries are resent.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "ConnectorHarness.h"
#include "agent/core/container/ServiceContainer.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Kind = ExchangeMessageKind;

constexpr int clients = 16;
constexpr int requestsPerClient = 400;
// Requests in flight per client; with the partner's results this stays
// within the pipeline's small queue bound.
constexpr int window = 4;
constexpr std::uint8_t requestTag = 'Q';
constexpr std::uint8_t resultTag = 'R';

// Reads the msgid from bytes 84 to 91, high byte first. The caller must have checked that the
// message is at least 92 bytes long.
std::uint64_t msgidOf(const Sent& s) {
    std::uint64_t v = 0;
    for (std::size_t i = 84; i < 92; ++i) v = v << 8 | s.bytes[i];
    return v;
}

class LoadClient {
public:
    LoadClient(Pipeline& p, std::uint32_t peer) : p_(p), sim_(p.client(peer)) {}

    void registerTransport() { sim_.registerTransport(); }
    std::uint32_t endpoint() const { return sim_.endpoint(); }
    void partnerWith(std::uint32_t endpoint) { partner_ = endpoint; }

    // One client's whole life on its thread. It keeps one poll open, tops up its requests, handles
    // what comes back, and leaves only after its last delivery is confirmed. Both loops share one
    // deadline, so a stuck client ends after about a minute and fails the test on done() instead
    // of hanging it.
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        poll();
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            sendRequests();
            auto s = p_.out.take(sim_.peer(), anything(), 1s);
            if (s) handle(*s);
        }
        // A last poll confirms the last delivery; its time-out says the pump took it.
        poll();
        while (std::chrono::steady_clock::now() < deadline) {
            auto s = p_.out.take(sim_.peer(), anything(), 1s);
            // A bare 4-byte answer that carries the latest poll's id means the queue had nothing
            // more for this client. If a delivery answers that poll instead, handle() polls again
            // and changes pollID_, so the loop then waits for the newer one.
            if (s && s->envelope.getNanoMsgID() == pollID_ && s->bytes.size() == 4) break;
            if (s) handle(*s);
        }
        sim_.deregister();
    }

    // Both sizes count distinct msgids, so a request delivered twice cannot stand in for one that
    // is missing.
    bool done() const {
        return int(results_.size()) == requestsPerClient && int(received_.size()) == requestsPerClient;
    }
    const std::map<std::uint64_t, int>& received() const { return received_; }
    const std::set<std::uint64_t>& results() const { return results_; }
    int exceptions() const { return exceptions_; }
    int staleResends() const { return staleResends_; }

private:
    void poll() {
        pollID_ = sim_.nextID();
        // The poll confirms up to the oldest request still waiting for its acknowledgement, which
        // is the first key of the ordered map. With ids 12 and 15 waiting it passes 12; with none
        // waiting it passes its own id.
        const std::uint32_t acknowledged = unacked_.empty() ? pollID_ : unacked_.begin()->first;
        sim_.post(pollID_, sim_.poll(acknowledged));
    }
    void sendRequests() {
        // The window is counted against results, not acknowledgements: with 7 sent and 3 results
        // in, 4 are open and nothing goes out until another result arrives.
        while (sent_ < requestsPerClient && sent_ - int(results_.size()) < window) {
            const std::uint32_t id = sim_.nextID();
            // The peer in the high half keeps msgids apart between clients: the third request of
            // peer 0x100 gets 0x0000010000000002. Bit 63 stays clear for these peers.
            const std::uint64_t msgid = std::uint64_t(sim_.peer()) << 32 | std::uint32_t(sent_++);
            unacked_.emplace(id, msgid);
            sim_.post(id, sim_.clientRequest(partner_, msgidBytes(msgid), {requestTag}));
        }
    }
    void handle(const Sent& s) {
        if (s.kind() == std::uint32_t(Kind::CLIENT_REQUEST_ACK)) {
            // The acknowledgement names the request by msgid in bytes 4 to 11, while the map is
            // keyed by message id, so the entry has to be searched for by value.
            for (auto it = unacked_.begin(); it != unacked_.end(); ++it)
                if (msgidBytes(it->second) == wire::Bytes8{s.bytes[4], s.bytes[5], s.bytes[6], s.bytes[7], s.bytes[8],
                                                           s.bytes[9], s.bytes[10], s.bytes[11]}) {
                    unacked_.erase(it);
                    break;
                }
            return;
        }
        if (s.kind() == std::uint32_t(Kind::EXCEPTION)) ++exceptions_;
        if (s.kind() != std::uint32_t(Kind::ASYNC_MESSAGE) && s.kind() != std::uint32_t(Kind::EXCEPTION)) return;
        // A delivery answers a poll and carries its id. An older id marks a resend of something
        // already handled; taking it again would raise the count in received_ and start a second
        // poll beside the open one.
        if (s.envelope.getNanoMsgID() != pollID_) {
            ++staleResends_;
            return;
        }
        // A message of exactly 92 bytes is all header, so there would be no tag byte at index 92
        // to read.
        if (s.bytes.size() > 92) deliver(s);
        // Now and then the client is slow, and the delivery is resent meanwhile.
        if (++deliveries_ % 37 == 0) std::this_thread::sleep_for(25ms);
        poll();
    }
    void deliver(const Sent& s) {
        if (s.bytes[92] == requestTag) {
            ++received_[msgidOf(s)];
            // Word 60 is the requester's endpoint, so the result goes back to whoever asked, under
            // the request's own msgid.
            Message result =
                headerMessage(Kind::RESULT, s.word(60), sim_.endpoint(), msgidBytes(msgidOf(s)), {resultTag});
            sim_.post(sim_.nextID(), std::move(result));
        } else if (s.bytes[92] == resultTag) {
            results_.insert(msgidOf(s));
        }
    }

    Pipeline& p_;
    SimClient sim_;
    std::uint32_t partner_ = 0;
    std::uint32_t pollID_ = 0;
    int sent_ = 0;
    int deliveries_ = 0;
    int exceptions_ = 0;
    int staleResends_ = 0;
    // Message id to msgid of requests posted but not yet acknowledged.
    std::map<std::uint32_t, std::uint64_t> unacked_;
    // Counts deliveries per msgid rather than keeping a set, so that a duplicate shows up as 2.
    std::map<std::uint64_t, int> received_;
    std::set<std::uint64_t> results_;
};

TEST(ExchangeLoad, PairsExchangeThousandsOfRequestsEachDeliveredOnceAndAnswered) {
    Pipeline p({}, true);
    std::vector<std::unique_ptr<LoadClient>> all;
    for (int i = 0; i < clients; ++i) {
        all.push_back(std::make_unique<LoadClient>(p, 0x100 + std::uint32_t(i)));
        all.back()->registerTransport();
    }
    // Pairs are 0 with 1, 2 with 3 and so on, which needs an even number of clients. Endpoints are
    // known only after registration, hence the separate loop.
    for (int i = 0; i < clients; i += 2) {
        all[std::size_t(i)]->partnerWith(all[std::size_t(i + 1)]->endpoint());
        all[std::size_t(i + 1)]->partnerWith(all[std::size_t(i)]->endpoint());
    }
    std::vector<std::thread> threads;
    for (auto& c : all) threads.emplace_back([&c] { c->run(); });
    for (auto& t : threads) t.join();

    int resends = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = *all[i];
        EXPECT_TRUE(c.done());
        EXPECT_EQ(c.exceptions(), 0);
        EXPECT_EQ(int(c.results().size()), requestsPerClient);
        // Together with done(), which asks for 400 distinct msgids, a count of 1 for each proves
        // delivery exactly once.
        for (const auto& [msgid, times] : c.received()) EXPECT_EQ(times, 1) << std::hex << msgid;
        resends += c.staleResends();
    }
    EXPECT_GT(resends, 0) << "slow clients should have seen resends";
    EXPECT_TRUE(p.queues.all().empty()) << "nothing stays queued after all deregister";
}

TEST(ExchangeLoad, StopAndDestructionWhileTrafficFlowsEndCleanly) {
    core::container::ServiceContainer container{core::container::ServiceContainer::noTransport(), 1};
    Outbox out;
    auto connector =
        std::make_unique<LegacyExchangeConnector>(container, out.sendOne(), out.sendSeveral(), out.sendPointer());
    connector->start();
    std::vector<SimClient> sims;
    // The vector is filled before a thread starts, because the threads hold references into it and
    // growth could move its elements.
    for (std::uint32_t i = 0; i < clients; ++i) {
        sims.emplace_back(posterOf(*connector), out, 0x200 + i);
        sims.back().registerTransport();
    }
    std::atomic<bool> flowing{true};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sims.size(); ++i)
        threads.emplace_back([&, i] {
            auto& sim = sims[i];
            // Flipping the lowest bit pairs neighbours: 0 with 1, 6 with 7.
            const auto partner = sims[i ^ 1].endpoint();
            while (flowing) {
                sim.post(sim.nextID(), sim.clientRequest(partner, msgidBytes(sim.nextID()), {1, 2, 3}));
                sim.post(sim.nextID(), sim.poll());
            }
        });
    std::this_thread::sleep_for(200ms);
    // The clients keep posting for another 20 ms after the stop, so calls into a stopped connector
    // are covered too.
    connector->stop();
    std::this_thread::sleep_for(20ms);
    flowing = false;
    // Joined before the connector is destroyed, since the threads post through it.
    for (auto& t : threads) t.join();
    connector.reset();
    EXPECT_GT(out.total(), 0u);
}

}  // namespace
}  // namespace agent::nanomsgexchange::test
