// What the message-passing client puts on the wire, which calls it settles
// without a request, and many threads on one client.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <set>
#include <thread>

#include "ScriptedService.h"
#include "agent/persistentstorage/MessagePassingPersistentStorage.h"
#include "agent/persistentstorage/messages/Conversions.h"

namespace agent::persistentstorage::test {
namespace {

using boost::uuids::uuid;
const uuid kStream{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}};

class MessageClient : public ::testing::Test {
protected:
    // The request the last call sent (each call sends at most one).
    wire::RequestItem last() {
        // Use this once after each call that sends a request: it raises the count and waits for
        // that many arrivals, since requests reach the service on other threads. A request from a
        // call that should have been settled locally would push the size past the count.
        auto all = service.requests(++expected);
        EXPECT_EQ(all.size(), expected);
        return all.empty() ? wire::RequestItem{} : all.back();
    }

    // Each seek is answered with the offset it asked for.
    void answerSeeksWithTheirOffset() {
        service.answer([](const std::vector<wire::RequestItem>& items) {
            rs::SeekResponse r;
            // The id is copied from the request, because the client recognises its answer by the
            // request id.
            r.requestId = items.at(0).get_Seek().requestId;
            r.position = items.at(0).get_Seek().offset;
            wire::ResponseItem answer;
            answer.set_SeekResponse(r);
            return ScriptedService::encode(std::vector<wire::ResponseItem>{answer});
        });
    }

    std::size_t expected = 0;

    // Declared before the client, which is built from the service's directory; members are
    // destroyed in reverse, so the client goes first.
    ScriptedService service{REGISTRY_SERVICE_PLUGIN};
    std::string folder = "wire";
    MessagePassingPersistentStorage client{folder, *service.directory};
};

TEST_F(MessageClient, RequestIdsCountFromOneAndSettledCallsTakeNone) {
    client.openStream("d", "a", std::ios::in, StorageRoot::User, {}).wait();
    EXPECT_EQ(last().get_OpenFileStream().requestId, 1);
    // Settled at once: nothing sent, no id taken.
    EXPECT_EQ(client.read(kStream, 0).get(), (std::pair<bool, std::vector<std::uint8_t>>{false, {}}));
    EXPECT_TRUE(client.write(kStream, {}).get());
    // An offset of -1 from the beginning is settled with -1 on the spot, while the next test sends
    // negative offsets from the end and from the current position.
    EXPECT_EQ(std::streamoff(client.seek(kStream, -1, std::ios::beg, std::ios::in).get()), -1);
    // The zero wait avoids get(), which would throw for a flush answered with no items. The
    // request goes out at the call all the same.
    client.flush(kStream).wait_for(std::chrono::seconds(0));
    // Five calls made two requests: the open took 1; the read, write and seek took none, so the
    // flush gets 2.
    EXPECT_EQ(last().get_Flush().requestId, 2);
}

TEST_F(MessageClient, ANegativeOffsetIsSentRelativeToTheEndOrTheCurrentPosition) {
    struct Case {
        std::ios_base::seekdir direction;
        std::int32_t wireDirection;
    };
    for (const auto& c : std::vector<Case>{{std::ios::end, 2}, {std::ios::cur, 3}}) {
        (void)client.seek(kStream, -10, c.direction, std::ios::in | std::ios::binary);
        const auto s = last().get_Seek();
        EXPECT_EQ(s.offset, -10);
        EXPECT_EQ(s.direction, c.wireDirection);
        // Binary is dropped from a seek's mode: in | binary travels as 0x01000000, while an open
        // with in | out | binary travels as 0x07000000.
        EXPECT_EQ(s.openMode, 0x01000000);
    }
    (void)client.seek(kStream, 10, std::ios::beg, std::ios::out);
    const auto s = last().get_Seek();
    EXPECT_EQ(s.direction, 1);
    EXPECT_EQ(s.openMode, 0x02000000);
}

TEST_F(MessageClient, ArgumentsTravelInTheirWireForms) {
    (void)client.openStream("d", "a", std::ios::in | std::ios::out | std::ios::binary, StorageRoot::User, {});
    auto open = last().get_OpenFileStream();
    EXPECT_EQ(open.openMode, 0x07000000);
    EXPECT_EQ(open.folder, "d");
    EXPECT_EQ(open.path, "a");
    EXPECT_EQ(open.root, rq::StorageRoot::User);
    EXPECT_TRUE(open.customRootId.is_null());

    (void)client.openStream("d", "a", std::ios::in, static_cast<StorageRoot>(7), kStream);
    open = last().get_OpenFileStream();
    EXPECT_EQ(open.openMode, 0x01000000);
    // A root value of 7 goes out as Factory and is not refused.
    EXPECT_EQ(open.root, rq::StorageRoot::Factory);
    // ASSERT, not EXPECT: the next line reads the uuid branch, which a null union does not hold.
    ASSERT_FALSE(open.customRootId.is_null());
    EXPECT_EQ(wire::fromWire(open.customRootId.get_uuid()), kStream);

    (void)client.openSharedStream(kStream, std::ios::out | std::ios::app);
    // The flags add up in the top byte: out gives 0x02 and app gives 0x10.
    EXPECT_EQ(last().get_openSharedStream().openMode, 0x12000000);

    using boost::posix_time::ptime;
    (void)client.setLastModified("d", "a", StorageRoot::Custom,
                                 ptime(boost::gregorian::date(2026, 1, 1), boost::posix_time::hours(12)), {});
    const auto set = last().get_setLastModified();
    EXPECT_EQ(set.time, "20260101T120000");
    EXPECT_EQ(set.root, rq::StorageRoot::Custom);

    (void)client.read(kStream, 100);
    EXPECT_EQ(last().get_Read().bytesRequested, 100);
    (void)client.write(kStream, {1, 2, 3});
    EXPECT_EQ(last().get_Write().bytesToWrite, (std::vector<std::uint8_t>{1, 2, 3}));
    (void)client.addCustomRootFolder(fl::filesystem::basic_path(u"/data/r\u00e9gion"));
    // The UTF-16 path goes out as UTF-8, so U+00E9 becomes the two bytes c3 a9. The escape \xa9
    // ends where it should because g is no hex digit.
    EXPECT_EQ(last().get_addCustomRootFolder().folderPath, "/data/r\xc3\xa9gion");
    (void)client.listFolderContents("d", "sub", StorageRoot::User, "a.*", {});
    const auto list = last().get_ListFolderContents();
    EXPECT_EQ(list.filter, "a.*");
    EXPECT_EQ(list.path, "sub");
}

TEST_F(MessageClient, AReadBeyondTheLargestSignedCountFailsAtTheCall) {
    // 2^63 is one more than the largest signed 64-bit count. The error comes out of read() itself,
    // not through the future, and its text is the one libstdc++'s vector uses.
    try {
        (void)client.read(kStream, std::uint64_t(1) << 63);
        ADD_FAILURE() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
    }
    client.flush(kStream).wait();
    // The failed read took no id and sent nothing, so the flush is the first request.
    EXPECT_EQ(last().get_Flush().requestId, 1);
}

TEST_F(MessageClient, AfterInvalidateOnlyTheCustomRootCallsAreSent) {
    client.invalidate();
    EXPECT_EQ(client.openStream("d", "a", std::ios::in, StorageRoot::User, {}).get(),
              (std::pair<bool, uuid>{false, {}}));
    // An invalidated client gives the end of the stream, never zeros as content.
    EXPECT_EQ(client.read(kStream, 100).get(), (std::pair<bool, std::vector<std::uint8_t>>{true, {}}));
    EXPECT_FALSE(client.write(kStream, {1}).get());
    // Invalidation counts before the empty-data shortcut: the same empty write gives true on a
    // live client.
    EXPECT_FALSE(client.write(kStream, {}).get());
    EXPECT_FALSE(client.closeStream(kStream).get());
    EXPECT_EQ(std::streamoff(client.seek(kStream, 5, std::ios::beg, std::ios::in).get()), -1);
    EXPECT_EQ(client.getSharedStreamMode(kStream).get(), (std::pair<bool, bool>{false, false}));
    EXPECT_TRUE(client.listFolderContents("d", "", StorageRoot::User, ".*", {}).get().empty());
    EXPECT_TRUE(client.getLastModified("d", "a", StorageRoot::User, {}).get().is_not_a_date_time());
    EXPECT_TRUE(client.reserveSharedStream("d", "a", StorageRoot::User, {}).get().is_nil());
    // This flush and the removal after it return without an error, though on a live client either
    // one throws from get() when it is unanswered.
    client.flush(kStream).get();
    client.removeFile("d", "a", StorageRoot::User, {}).get();

    (void)client.addCustomRootFolder(fl::filesystem::basic_path(u"/x"));
    // Id 1 shows that none of the calls above took one.
    EXPECT_EQ(last().get_addCustomRootFolder().requestId, 1);
    (void)client.removeCustomRootFolder(kStream);
    EXPECT_EQ(last().get_removeCustomRootFolder().requestId, 2);
}

TEST_F(MessageClient, WaitIsNotSupported) {
    // The fixture has threads running, so the threadsafe style starts the test binary afresh for
    // the death check instead of just forking the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(client.wait(), "fatal assertion: MessagePassingPersistentStorage does not support wait");
}

TEST_F(MessageClient, FuturesOutliveTheClient) {
    answerSeeksWithTheirOffset();
    std::future<std::streampos> f;
    {
        MessagePassingPersistentStorage brief(folder, *service.directory);
        f = brief.seek(kStream, 77, std::ios::beg, std::ios::in);
    }
    // The client is destroyed by now, so nothing that get() needs may live in it.
    EXPECT_EQ(std::streamoff(f.get()), 77);
}

TEST_F(MessageClient, ManyThreadsOnOneClientGetTheirOwnAnswersUnderUniqueIds) {
    answerSeeksWithTheirOffset();
    constexpr int kThreads = 16, kCalls = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            std::vector<std::future<std::streampos>> pending;
            // The offsets stay distinct because i is below 1000: thread 3, call 7 asks for 3007,
            // so an answer meant for another call would show as a wrong value.
            for (int i = 0; i < kCalls; ++i)
                pending.push_back(client.seek(kStream, t * 1000 + i, std::ios::beg, std::ios::in));
            // Waited on in reverse, so no answer can come through the order of the waits.
            for (int i = kCalls - 1; i >= 0; --i)
                if (std::streamoff(pending[i].get()) != t * 1000 + i) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::set<std::int32_t> ids;
    for (const auto& r : service.requests(kThreads * kCalls)) ids.insert(r.get_Seek().requestId);
    // 800 distinct ids, the least being 1 and the greatest 800, leave no gap and no repeat.
    EXPECT_EQ(ids.size(), std::size_t(kThreads * kCalls));
    EXPECT_EQ(*ids.begin(), 1);
    EXPECT_EQ(*ids.rbegin(), kThreads * kCalls);
}

}  // namespace
}  // namespace agent::persistentstorage::test
