/*
 * Tests the in-process transport: replies and errors, the reply time-out, unregistering during a
 * call, and many senders at once. The fixture gives each test a pool of eight threads, a transport
 * on it and one address to serve. Handlers run on pool threads, so the tests use condition
 * variables and atomics to bring about the moment they check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "agent/core/transport/LocalTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::core::transport::test {
namespace {

Message text(const std::string& s) { return Message(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string text(const Message& m) { return std::string(m.begin(), m.end()); }
std::string text(const MessageView& m) { return std::string(m.begin(), m.end()); }

class LocalTransportTest : public ::testing::Test {
protected:
    // The order of these members counts: the transport uses the pool and at is made by the
    // transport. They are destroyed in reverse, so the transport closes while the pool still
    // exists.
    foundation::concurrent::threadpool::ThreadPool pool{8};
    LocalTransport transport{pool, boost::uuids::random_generator()()};
    boost::uuids::uuid instance = boost::uuids::random_generator()();
    Address at = transport.makeAddress(instance, 1);
};

TEST_F(LocalTransportTest, RepliesErrorsAndUnknownOrRejectedAddresses) {
    transport.registerHandler(at, [](MessageView v) { return text("re:" + text(v)); });
    Address failing = transport.makeAddress(instance, 2);
    transport.registerHandler(failing, [](MessageView) -> Message { throw std::runtime_error("handler broke"); });
    // A second handler for a taken address is refused, and the "re:x" below shows that the first
    // one stayed in place.
    EXPECT_THROW(transport.registerHandler(at, [](MessageView) { return Message(); }), std::invalid_argument);

    EXPECT_EQ(text(transport.sendWithReply(at, text("x")).get()), "re:x");
    auto errorOf = [&](const Address& to) {
        try {
            transport.sendWithReply(to, text("x")).get();
        } catch (const TransportException& e) {
            return std::string(e.what());
        }
        return std::string("(no error)");
    };
    EXPECT_EQ(errorOf(failing), "handler broke");
    Address unknown = transport.makeAddress(instance, 3);
    EXPECT_EQ(errorOf(unknown), "No handler at " + unknown.toString());
    transport.rejectRequestsFor(instance);
    // at still has its handler, so this shows that the rejection of its instance comes before the
    // lookup's success.
    EXPECT_EQ(errorOf(at).rfind("Requests rejected for ", 0), 0u);
}

TEST_F(LocalTransportTest, AReplyWaitEndsAfterTheTimeOut) {
    // shared with the handler, which may still start after this test body ends
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool release = false;
    };
    auto gate = std::make_shared<Gate>();
    transport.registerHandler(at, [gate](MessageView) {
        std::unique_lock<std::mutex> lock(gate->m);
        gate->cv.wait(lock, [&] { return gate->release; });
        return Message();
    });
    // Must come before the send, which reads the time-out when it makes the reply.
    transport.setReplyTimeout(std::chrono::milliseconds(50));
    auto reply = transport.sendWithReply(at, text("x"));
    EXPECT_THROW(reply.get(), TransportException);
    {
        std::lock_guard<std::mutex> lock(gate->m);
        // This handler waits without a limit, so leaving it unreleased would occupy its pool
        // thread for good.
        gate->release = true;
    }
    gate->cv.notify_all();
}

TEST_F(LocalTransportTest, UnregisterWaitsForARunningHandler) {
    std::atomic<bool> inside{false}, finished{false};
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    transport.registerHandler(at, [&](MessageView) {
        // Tells the test that the call is running; unregistering before that would have nothing to
        // wait for.
        inside = true;
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
        finished = true;
        return Message();
    });
    transport.sendWithNoReply(at, text("x"));
    while (!inside) std::this_thread::yield();
    std::thread releaser([&] {
        // Gives unregisterHandler time to begin its wait while the handler is still held.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    transport.unregisterHandler(at);
    // True only if unregisterHandler came back after the handler's last steps. That wait is also
    // what lets the handler use this test's locals by reference.
    EXPECT_TRUE(finished);
    releaser.join();
}

TEST_F(LocalTransportTest, ManyThreadsGetEachTheirOwnReplyNothingLost) {
    transport.registerHandler(at, [](MessageView v) { return text("re:" + text(v)); });
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<ReplyFuture> replies;
            for (int i = 0; i < 200; ++i)
                replies.push_back(transport.sendWithReply(at, text(std::to_string(t * 1000 + i))));
            for (int i = 0; i < 200; ++i)
                if (text(replies[i].get()) == "re:" + std::to_string(t * 1000 + i)) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 1600);
}

}  // namespace
}  // namespace agent::core::transport::test
