/*
 * Exercises the in-process message service with real dispatch threads. Handlers write into an
 * Inbox under its mutex and the tests wait there, because a finished publish only means that its
 * deliveries are queued. Outcomes and counts belong to the whole process, so the fixture resets
 * the outcomes after a test, while the counts stay and a test that checks one uses a topic of its
 * own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "connector/message_service/MessageService.h"

namespace connector::message_service {
namespace {

using ::testing::ThrowsMessage;

// Blocks until the future ends, then hands out its value or throws its error.
template <typename T>
T take(Future<T> f) {
    return f.getValidState()->getResult();
}

std::shared_ptr<MessageService> makeService(const std::string& name) { return take(createMessageService(name, {})); }

// What a handler saw: the texts and the threads it ran on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;

    Handler handler() {
        return [this](const JsonMessage& m) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(m.empty() ? "<empty>" : std::string(m.data(), m.size()));
            threads.push_back(std::this_thread::get_id());
            cv.notify_all();
        };
    }
    // Tests the number already stored, so messages that came before the call are not missed.
    void waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return texts.size() >= n; });
    }
};

class MessageServiceTest : public ::testing::Test {
protected:
    ~MessageServiceTest() override { testing::reset(); }
};

TEST_F(MessageServiceTest, DeliversInOrderOnTheSubscribersThreadNotThePublishers) {
    auto a = makeService("a");
    auto b = makeService("b");
    Inbox inbox;
    // Declared after inbox and so destroyed before it: the handler points into inbox, and dropping
    // the subscription waits for a delivery that is still running.
    auto sub = take(b->subscribe("/t", inbox.handler()));
    EXPECT_EQ(sub->topic(), "/t");
    for (int i = 0; i < 20; ++i) take(a->publish("/t", JsonMessage(std::to_string(i))));
    take(a->publish("/other", JsonMessage("x")));
    take(a->publish("/t", JsonMessage()));
    // The 20 numbered messages and the empty one make 21; the one on /other has no subscriber
    // here.
    inbox.waitFor(21);
    std::lock_guard<std::mutex> lock(inbox.mutex);
    ASSERT_EQ(inbox.texts.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(inbox.texts[i], std::to_string(i));
    EXPECT_EQ(inbox.texts[20], "<empty>");
    for (auto id : inbox.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(testing::publishedCount("/t"), 21u);
}

TEST_F(MessageServiceTest, PublishingToItselfStillUsesTheDispatchThread) {
    auto s = makeService("self");
    Inbox inbox;
    auto sub = take(s->subscribe("/self", inbox.handler()));
    take(s->publish("/self", JsonMessage("1")));
    inbox.waitFor(1);
    EXPECT_NE(inbox.threads[0], std::this_thread::get_id());
}

TEST_F(MessageServiceTest, DroppingTheSubscriptionStopsDelivery) {
    auto s = makeService("s");
    Inbox kept, dropped;
    auto keep = take(s->subscribe("/d", kept.handler()));
    auto drop = take(s->subscribe("/d", dropped.handler()));
    take(s->publish("/d", JsonMessage("1")));
    kept.waitFor(1);
    dropped.waitFor(1);
    // The entry has left the bus and is inactive when this returns, so the second message goes to
    // kept alone: two texts there, one in dropped.
    drop.reset();
    take(s->publish("/d", JsonMessage("2")));
    kept.waitFor(2);
    std::lock_guard<std::mutex> lock(dropped.mutex);
    EXPECT_EQ(dropped.texts.size(), 1u);
}

TEST_F(MessageServiceTest, AHandlerMayDropItsOwnSubscriptionAndPublish) {
    auto s = makeService("s");
    Inbox answers;
    auto answerSub = take(s->subscribe("/answer", answers.handler()));
    std::shared_ptr<Subscription> self;
    std::mutex m;
    // Declared last, so it goes first and joins its dispatch thread while m and self still exist.
    auto client = makeService("client");
    {
        std::lock_guard<std::mutex> lock(m);
        self = take(client->subscribe("/ask", [&](const JsonMessage&) {
            // The handler runs on client's own thread, which also has to route this message, so
            // waiting for the future here would block for ever.
            client->publish("/answer", JsonMessage("yes"));
            std::lock_guard<std::mutex> lock(m);
            // deliver already holds callMutex on this thread, so the subscription's destructor
            // takes it a second time.
            self.reset();
        }));
    }
    take(s->publish("/ask", JsonMessage("q")));
    answers.waitFor(1);
    EXPECT_EQ(answers.texts[0], "yes");
}

TEST_F(MessageServiceTest, OperationsFailAsTheTestAsks) {
    struct Case {
        testing::Outcome outcome;
        // An Exception outcome throws the text given to setOutcome; a cancelled future throws its
        // own text instead.
        const char* text;
    } cases[] = {{testing::Outcome::Exception, "no service"}, {testing::Outcome::Cancelled, "Future has been cancelled."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testing::setOutcome(testing::Operation::Create, c.outcome, "no service");
        EXPECT_THAT([] { (void)makeService("x"); }, ThrowsMessage<std::runtime_error>(c.text));
        // Create has to work again before the service for the next two checks can be made.
        testing::reset();
        auto s = makeService("x");
        testing::setOutcome(testing::Operation::Subscribe, c.outcome, "no service");
        EXPECT_THAT([&] { (void)take(s->subscribe("/x", [](const JsonMessage&) {})); },
                    ThrowsMessage<std::runtime_error>(c.text));
        testing::setOutcome(testing::Operation::Publish, c.outcome, "no service");
        EXPECT_THAT([&] { (void)take(s->publish("/x", JsonMessage("1"))); },
                    ThrowsMessage<std::runtime_error>(c.text));
        testing::reset();
    }
    testing::setOutcome(testing::Operation::Create, testing::Outcome::NoState);
    EXPECT_FALSE(createMessageService("x", {}).valid());
}

TEST_F(MessageServiceTest, HeldMessagesWaitForRelease) {
    auto s = makeService("s");
    Inbox inbox;
    auto sub = take(s->subscribe("/h", inbox.handler()));
    testing::setOutcome(testing::Operation::Publish, testing::Outcome::Held);
    auto f = s->publish("/h", JsonMessage("held"));
    EXPECT_TRUE(f.getValidState()->isPending());
    // Counted at the publish itself, although nothing has been routed yet.
    EXPECT_EQ(testing::publishedCount("/h"), 1u);
    testing::releaseHeld();
    take(f);
    inbox.waitFor(1);
    EXPECT_EQ(inbox.texts[0], "held");
}

}  // namespace
}  // namespace connector::message_service
