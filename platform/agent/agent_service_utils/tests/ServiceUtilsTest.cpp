/*
 * Exercises the service utilities mostly end to end: handlers are exported on an in-process
 * transport, called through addresses, aliases or stub senders, and their replies compared as
 * plain strings. The remaining tests cover version ordering, the decode-handle-encode chain,
 * deferred continuations and listener notification without a service. Tests that need a transport
 * create the thread pool first, then the transport, then the exported service, so that destruction
 * runs in the opposite order and each object outlives its users.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <sstream>
#include <thread>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/Context.h"
#include "agent/core/serviceutils/ExportedService.h"
#include "agent/core/serviceutils/ServiceSerDes.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/core/serviceutils/Then.h"
#include "agent/core/serviceutils/TransportEvents.h"
#include "agent/core/transport/LocalTransport.h"

namespace agent::core::serviceutils::test {
namespace {

using transport::Address;
using transport::Message;
using transport::MessageView;

// These overloads convert between strings and message bytes, so handlers and expectations can both
// work on readable text.
Message text(const std::string& s) { return Message(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string text(const Message& m) { return std::string(m.begin(), m.end()); }
std::string text(const MessageView& m) { return std::string(m.begin(), m.end()); }

TEST(APIVersion, OrderIsMajorThenMinorAndAMajorAloneSortsFirstInItsMajor) {
    struct Case {
        APIVersion a, b;
        bool less, equal;
    };
    // A bare major differs from the same major with minor 0: 1 sorts before 1.0 and is not equal
    // to it. The pair 1.2 and 1.10 shows that minors compare as numbers, since as text "10" would
    // come before "2".
    const std::vector<Case> cases = {
        {APIVersion(1), APIVersion(1, 0), true, false},    {APIVersion(1), APIVersion(1), false, true},
        {APIVersion(1, 0), APIVersion(1, 0), false, true}, {APIVersion(1, 2), APIVersion(1, 10), true, false},
        {APIVersion(0, 99), APIVersion(1), true, false},   {APIVersion(1), APIVersion(0, 99), false, false},
        {APIVersion(2), APIVersion(1, 5), false, false},   {APIVersion(1, 5), APIVersion(2), true, false},
    };
    for (const auto& c : cases) {
        std::ostringstream name;
        name << c.a << " vs " << c.b;
        SCOPED_TRACE(name.str());
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.a == c.b, c.equal);
        // When a is neither less than nor equal to b, the reverse comparison must hold; for 2
        // against 1.5 this checks that 1.5 < 2.
        if (!c.less && !c.equal) {
            EXPECT_TRUE(c.b < c.a);
        }
    }
    std::ostringstream os;
    os << APIVersion(1) << " " << APIVersion(1, 2);
    EXPECT_EQ(os.str(), "1 1.2");
}

// The pool is declared before the transport that takes it, so it is constructed first and
// destroyed last. An ExportedService local to a test body is gone before either of them.
class ExportedServiceTest : public ::testing::Test {
protected:
    foundation::concurrent::threadpool::ThreadPool pool{6};
    transport::LocalTransport transport{pool, boost::uuids::random_generator()()};
    boost::uuids::uuid instance = boost::uuids::random_generator()();

    ServiceFunctionTable table() {
        ServiceFunctionTable t;
        t.addMethod("echo", [](MessageView v) { return text("echo:" + text(v)); });
        t.addMethod("upper", [](MessageView v) {
            std::string s = text(v);
            for (char& c : s) c = static_cast<char>(std::toupper(c));
            return text(s);
        });
        return t;
    }
    // Turns a TransportException into "error: " plus its text, so a refusal can be compared like
    // an ordinary answer. Exceptions of other types still escape and fail the test.
    std::string call(const Address& a, const std::string& s) {
        try {
            return text(transport.sendWithReply(a, text(s)).get());
        } catch (const transport::TransportException& e) {
            return std::string("error: ") + e.what();
        }
    }
};

TEST_F(ExportedServiceTest, AnswersAtItsAddressesAndAnAliasThenRefusesAfterReject) {
    ExportedService exported(transport, instance, table());
    auto methods = exported.getMethods();
    ASSERT_EQ(methods.size(), 2u);
    // Method numbers start at 1 and follow the order of addMethod: "echo" was added first and gets
    // 1, "upper" gets 2.
    EXPECT_EQ(methods.at("echo"), transport.makeAddress(instance, 1));
    EXPECT_EQ(methods.at("upper"), transport.makeAddress(instance, 2));
    EXPECT_EQ(call(methods.at("echo"), "a"), "echo:a");
    EXPECT_EQ(call(methods.at("upper"), "a"), "A");
    Address alias = transport::getWellKnowAddressFor(transport::WellKnownName::Directory);
    exported.addAliasForMethod("upper", alias);
    EXPECT_EQ(call(alias, "b"), "B");
    // The unknown name is found before anything is registered at the given address.
    EXPECT_THROW(exported.addAliasForMethod("none", transport.makeAddress(instance, 9)), std::out_of_range);

    transport.rejectRequestsFor(instance);
    // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(call(methods.at("echo"), "a").rfind("error: Requests rejected for", 0), 0u);
    // the alias belongs to another instance uuid and still answers
    EXPECT_EQ(call(alias, "c"), "C");
}

// Holds a handler in the middle of a call while its service is destroyed. Destruction must block
// until the handler has finished, the reply already under way must still arrive, and a later call
// must find no handler.
TEST_F(ExportedServiceTest, DestructionWaitsForARunningHandlerAndThenRefuses) {
    std::mutex m;
    std::condition_variable cv;
    bool inside = false, release = false;
    std::atomic<bool> handlerDone{false};
    ServiceFunctionTable t;
    t.addMethod("slow", [&](MessageView) {
        {
            // The lock ends with this inner block, before handlerDone is set; cv.wait gives up the
            // mutex while it blocks, which lets the releaser take it.
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
        handlerDone = true;
        return text("done");
    });
    auto exported = std::make_unique<ExportedService>(transport, instance, std::move(t));
    Address slow = exported->getMethods().at("slow");
    auto reply = transport.sendWithReply(slow, text("x"));
    {
        std::unique_lock<std::mutex> lock(m);
        // Without this wait the service could be destroyed before the handler had started, and the
        // test would not show that destruction waits.
        cv.wait(lock, [&] { return inside; });
    }
    // A second thread has to release the handler because reset() blocks this one. The 50 ms pause
    // gives reset() time to start first; if it returned without waiting, handlerDone would
    // normally still be false.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    exported.reset();
    EXPECT_TRUE(handlerDone);
    releaser.join();
    EXPECT_EQ(text(reply.get()), "done");
    EXPECT_EQ(call(slow, "x"), "error: No handler at " + slow.toString());
}

TEST(ServiceFunctionTable, ADuplicateNameIsRefused) {
    ServiceFunctionTable t;
    t.addMethod("a", [](MessageView) { return Message(); });
    EXPECT_THROW(t.addMethod("a", [](MessageView) { return Message(); }), std::invalid_argument);
}

// Traces one entry through its three steps: the decoder sees status 0, sets it to 7 and yields
// ("ab", 3), the handler repeats the text three times, and the encoder joins both into "7:ababab".
TEST(ServiceSerDes, StatusStartsAtZeroAndReachesTheEncoder) {
    using Entry = TServiceSerDes<Message, MessageView, int, std::string(std::string, int)>;
    Entry entry(
        [](int& status, const MessageView& v) {
            EXPECT_EQ(status, 0);
            status = 7;
            return std::make_tuple(text(v), 3);
        },
        [](std::string s, int n) {
            std::string out;
            for (int i = 0; i < n; ++i) out += s;
            return out;
        },
        [](int status, const std::string& r) { return text(std::to_string(status) + ":" + r); });
    Message request = text("ab");
    EXPECT_EQ(text(entry(request.makeView())), "7:ababab");

    int calls = 0;
    using VoidEntry = TServiceSerDes<Message, MessageView, int, void(int)>;
    // With a void handler the encoder gets only the status, which this decoder leaves at 0, hence
    // "s0". The handler adds its argument, so a total of 5 means it ran once with the decoded
    // value.
    VoidEntry v([](int&, const MessageView&) { return std::make_tuple(5); }, [&](int n) { calls += n; },
                [](int status) { return text("s" + std::to_string(status)); });
    EXPECT_EQ(text(v(request.makeView())), "s0");
    EXPECT_EQ(calls, 5);
}

TEST(Then, RunsOnlyOnTheFirstWaitAndOnce) {
    std::promise<Message> answer;
    transport::ReplyFuture reply(answer.get_future(), std::chrono::seconds(5));
    int runs = 0;
    auto f = then(std::move(reply), [&](Message m) {
        ++runs;
        return text(m).size();
    });
    // Asking a deferred future for its state does not start it, even though no answer has been set
    // yet.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::deferred);
    answer.set_value(text("four"));
    // The answer is ready by now, yet the continuation has not run, because only get() or wait()
    // triggers it.
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(f.get(), 4u);
    EXPECT_EQ(runs, 1);

    std::promise<Message> failing;
    auto g = then(transport::ReplyFuture(failing.get_future(), std::chrono::seconds(5)), [](Message) { return 1; });
    failing.set_exception(std::make_exception_ptr(transport::TransportException("Message cancelled")));
    // The failure is thrown while the reply is being read, so the continuation is never called and
    // get() passes the original exception on.
    EXPECT_THROW(g.get(), transport::TransportException);
}

TEST(ServiceStub, SendersNeedAKnownMethodAndATransport) {
    foundation::concurrent::threadpool::ThreadPool pool(2);
    transport::LocalTransport transport(pool, boost::uuids::random_generator()());
    auto instance = boost::uuids::random_generator()();
    ServiceFunctionTable t;
    t.addMethod("m", [](MessageView v) { return text("re:" + text(v)); });
    ExportedService exported(transport, instance, std::move(t));
    ServiceStub stub(ServiceReference("svc", instance, transport.getNodeID()), APIVersion(0, 1),
                     {exported.getMethods().begin(), exported.getMethods().end()}, {});
    // The name "m" is known, so the lookup succeeds and the missing transport is what fails. The
    // next check expects std::out_of_range, which does not derive from std::runtime_error, so the
    // two cases cannot be mistaken for each other.
    EXPECT_THROW(stub["m"], std::runtime_error);
    stub.bindTransport(&transport);
    EXPECT_THROW(stub["x"], std::out_of_range);
    EXPECT_EQ(text(stub["m"](text("q")).get()), "re:q");
    EXPECT_TRUE(ServiceStub().empty());
    EXPECT_FALSE(stub.empty());
}

TEST(Context, TransportAndPoolView) {
    foundation::concurrent::threadpool::ThreadPool pool(2);
    auto instance = boost::uuids::random_generator()();
    // A null transport is accepted at construction; the failure comes only when getTransport is
    // called.
    Context none({}, instance, pool, nullptr, [] { return boost::uuids::random_generator()(); });
    EXPECT_THROW(none.getTransport(), std::runtime_error);
    // The limit is set through the context but read back from the pool under the instance uuid,
    // which shows that it is kept per instance.
    none.Context::_ThreadPool::setConcurrencyLimit(5);
    EXPECT_EQ(pool.concurrencyLimit(instance), 5u);
    EXPECT_FALSE(none.generateUUID().is_nil());
}

TEST(TransportEvents, EverySubscribedListenerHearsOfEachRemovedTransportUntilItUnsubscribes) {
    TransportEvents events;
    std::vector<std::string> heard;
    const auto first = events.subscribe([&](std::uint32_t id) { heard.push_back("a" + std::to_string(id)); });
    events.subscribe([&](std::uint32_t id) { heard.push_back("b" + std::to_string(id)); });
    events.transportRemoved(256);
    events.unsubscribe(first);
    // Repeating the same id checks that unsubscribing twice is harmless and leaves the second
    // listener in place, so 300 is heard as "b300" alone.
    events.unsubscribe(first);
    events.transportRemoved(300);
    EXPECT_EQ(heard, (std::vector<std::string>{"a256", "b256", "b300"}));
}

// Two listeners throw so that the test can tell which failure is kept: the first is rethrown, the
// second is dropped, and the third listener still runs.
TEST(TransportEvents, AListenerThatThrowsKeepsNoOtherFromHearingAndItsFailureIsRethrown) {
    TransportEvents events;
    int heard = 0;
    events.subscribe([](std::uint32_t) { throw std::runtime_error("first"); });
    events.subscribe([](std::uint32_t) { throw std::runtime_error("second"); });
    events.subscribe([&](std::uint32_t) { ++heard; });
    try {
        events.transportRemoved(1);
        // ADD_FAILURE records the problem without throwing, so the count after the try block is
        // checked either way.
        ADD_FAILURE() << "no failure rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace agent::core::serviceutils::test
