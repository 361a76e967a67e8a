// Answers written by hand to the message-passing client: which item gives
// the result, what a lost or bad answer gives, and the errors that reach
// the caller through the future.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "ResultHandling.h"
#include "ScriptedService.h"
#include "agent/persistentstorage/MessagePassingPersistentStorage.h"
#include "agent/persistentstorage/messages/Conversions.h"

namespace agent::persistentstorage::test {
namespace {

using boost::uuids::uuid;
using core::transport::Message;
using Bytes = std::vector<std::uint8_t>;

// Sixteen different bytes, so one lost or moved between toWire in the answers and the client's
// result would fail the comparison.
const uuid kStream{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

// Wraps a response in the union branch that set selects. As set is a pointer to one of
// ResponseItem's setters, a test can choose the branch and the request id independently.
template <typename T, typename Set>
wire::ResponseItem item(T r, Set set) {
    wire::ResponseItem i;
    (i.*set)(r);
    return i;
}

std::int32_t idOf(const wire::RequestItem& item) {
    // The id sits inside the request struct of each branch, so the union has to be opened by its
    // index first. The macro list expands to the cases, with i as the branch index and T pasted
    // into the getter's name.
    switch (item.idx()) {
#define VY_ID_OF(i, T) \
    case i: return item.get_##T().requestId;
        VY_STORE_REQUEST_BRANCHES(VY_ID_OF)
#undef VY_ID_OF
    }
    // Reached for an index without a case; as the client's ids count from 1, -1 matches no
    // request.
    return -1;
}

class ResultHandling : public ::testing::Test {
protected:
    ResultHandling() { foundation::log::setLevelMask("agent::persistentstorageclient", 0xffff); }

    // Answers every request with the items make builds for its request id.
    void answer(std::function<std::vector<wire::ResponseItem>(std::int32_t)> make) {
        // The script keeps its own copy of make, because it runs on the transport's threads after
        // this method has returned. The id comes from the first item, and at() throws if a request
        // holds none.
        service.answer([make](const std::vector<wire::RequestItem>& items) {
            return ScriptedService::encode(make(idOf(items.at(0))));
        });
    }
    std::size_t caught() const {
        std::size_t n = 0;
        // With position 0, rfind can match only at the start of the text, so this is a prefix test
        // whose bool adds 0 or 1.
        for (const auto& t : capture.texts("agent::persistentstorageclient"))
            n += t.rfind("Exception caught: ", 0) == 0;
        return n;
    }

    ScriptedService service{REGISTRY_SERVICE_PLUGIN};
    std::string folder = "scripted";
    // This client's ids run on through a test, so answers to it are built from the id that
    // arrives. Tests that expect a fixed id in an error text make a client of their own.
    MessagePassingPersistentStorage client{folder, *service.directory};
    foundation::log::CaptureSink capture;
};

rs::OpenFileStreamResponse opened(std::int32_t id, rs::OpenFileStreamResponseStatus status) {
    rs::OpenFileStreamResponse r;
    r.requestId = id;
    r.status = status;
    // The stream id is filled in for failures too, so a failed open that yields a nil id shows
    // that the status decides, not a missing id.
    r.streamId = wire::toWire(kStream);
    return r;
}

rs::ReadResponse readAnswer(std::int32_t id, std::size_t n, bool eof) {
    rs::ReadResponse r;
    r.requestId = id;
    // The size need not agree with what the client asked for, which lets a test answer 101 bytes
    // to a read of 100.
    r.data.assign(n, 'r');
    r.eof = eof;
    return r;
}

// Fits the responses whose status is an EntryAccessStatus. The id 0 passed in the table below is
// overwritten before the answer is sent.
template <typename T>
T withStatus(std::int32_t id, rs::EntryAccessStatus status) {
    T r;
    r.requestId = id;
    r.status = status;
    return r;
}

TEST_F(ResultHandling, TheMatchingItemOfTheRightBranchGivesTheResult) {
    using S = rs::OpenFileStreamResponseStatus;
    struct Case {
        const char* name;
        std::function<std::vector<wire::ResponseItem>(std::int32_t)> answer;
        std::pair<bool, uuid> expected;
        // The number of caught exceptions the client logs on the way; the result alone would not
        // tell an item that was passed over from one that raised an error.
        std::size_t records;
    };
    const auto set = &wire::ResponseItem::set_OpenFileStreamResponse;
    const std::vector<Case> cases = {
        {"matching success",
         [&](int id) { return std::vector{item(opened(id, S::Success), set)}; },
         {true, kStream},
         0},
        {"another branch first",
         [&](int id) {
             // The wrong branch carries the right request id. It costs one logged exception, and
             // the second item still gives the result.
             return std::vector{item(readAnswer(id, 1, false), &wire::ResponseItem::set_ReadResponse),
                                item(opened(id, S::Success), set)};
         },
         {true, kStream},
         1},
        {"another request id", [&](int id) { return std::vector{item(opened(id + 1, S::Success), set)}; }, {}, 0},
        {"no items", [](int) { return std::vector<wire::ResponseItem>{}; }, {}, 0},
        {"failure, then a success of another request",
         [&](int id) {
             // The success after the failure belongs to id + 7, so it must not replace the failed
             // result of this request.
             return std::vector{item(opened(id, S::Failure), set), item(opened(id + 7, S::Success), set)};
         },
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // The script has to be in place before the call below, since the request is sent at the
        // call and not at get().
        answer(c.answer);
        EXPECT_EQ(client.openStream("d", "p", std::ios::in, StorageRoot::User, {}).get(), c.expected);
        EXPECT_EQ(caught(), c.records);
    }
}

TEST_F(ResultHandling, EachOperationsRuleAndDefault) {
    using rs::EntryAccessStatus;
    struct Case {
        const char* name;
        std::function<std::vector<wire::ResponseItem>(std::int32_t)> answer;
        std::function<std::string(MessagePassingPersistentStorage&)> call;  // what the caller saw
        std::string expected;
    };
    auto one = [](auto r, auto set) {
        // The request id is known only once the request arrives, so it is written into the
        // closure's own copy of r at that point, which is why the lambda is mutable.
        return [r, set](int id) mutable {
            r.requestId = id;
            return std::vector{item(r, set)};
        };
    };
    // The service still replies, but with an empty list; that is what the cases named "unanswered"
    // mean, not a missing reply.
    auto none = [](int) { return std::vector<wire::ResponseItem>{}; };
    // Wraps a call whose error matters: the result is dropped and the case compares the thrown
    // text, or "no error". Calls left unwrapped turn their result into text and are expected not
    // to throw.
    auto text = [](auto f) { return [f](MessagePassingPersistentStorage& c) { return errorOf([&] { f(c); }); }; };
    rs::CloseFileStreamResponse closeFailed;
    closeFailed.status = rs::CloseFileStreamResponseStatus::Failure;
    rs::WriteResponse writeFailed;
    writeFailed.status = rs::WriteResponseStatus::Failure;
    rs::SeekResponse seek4096;
    seek4096.position = 4096;
    rs::getLastModifiedResponse noon;
    noon.time = "20260101T120000";
    rs::getLastModifiedResponse special = noon;
    // Boost's text for its special value. It is read as a time and not as an error, so the caller
    // sees the same as for an unanswered call.
    special.time = "not-a-date-time";
    rs::getLastModifiedResponse badMonth = noon;
    // Month 13 in an otherwise well-formed text, so the failure comes from the date's range check.
    badMonth.time = "20261301T120000";
    rs::getSharedStreamModeResponse readOnly;
    // The other flag keeps its default, so the expected "01" shows that canRead lands in the
    // second half of the pair.
    readOnly.canRead = true;
    rs::openSharedStreamResponse sharedOpened;
    sharedOpened.streamId = wire::toWire(kStream);
    rs::reserveSharedStreamResponse reserved;
    reserved.streamId = wire::toWire(kStream);
    rs::addCustomRootResponse rootAdded;
    rootAdded.customRootId = wire::toWire(kStream);
    rs::ListFolderContentsResponse listing;
    listing.entries = {{"a", false}, {"b", true}};

    auto closeText = [](MessagePassingPersistentStorage& c) { return std::to_string(c.closeStream(kStream).get()); };
    auto writeText = [](MessagePassingPersistentStorage& c) { return std::to_string(c.write(kStream, {1}).get()); };
    auto readText = [](MessagePassingPersistentStorage& c) {
        auto [eof, bytes] = c.read(kStream, 100).get();
        return std::to_string(eof) + " " + std::string(bytes.begin(), bytes.end());
    };
    auto timeText = [](MessagePassingPersistentStorage& c) {
        return boost::posix_time::to_simple_string(c.getLastModified("d", "p", StorageRoot::User, {}).get());
    };
    auto listText = [](MessagePassingPersistentStorage& c) {
        std::string s;
        // get() returns the listing by value, so the loop's range keeps it alive after the
        // temporary future is gone.
        for (auto& [name, isFolder] : c.listFolderContents("d", "", StorageRoot::User, ".*", {}).get())
            s += name + (isFolder ? "/ " : " ");
        return s;
    };
    const std::string lost = "No answer to storage request ";
    // Unanswered calls fall into two groups. Those with a result fall back to a default: close
    // gives false, read gives the end with no bytes, seek gives -1, the time is not-a-date-time
    // and a reservation is nil. Flush, file removal, freeing a shared stream and removing a custom
    // root have no value that could show the loss, so they throw the text in lost with the request
    // id.
    const std::vector<Case> cases = {
        {"close answered with failure", one(closeFailed, &wire::ResponseItem::set_CloseFileStreamResponse), closeText,
         "0"},
        {"close answered with success",
         one(rs::CloseFileStreamResponse{}, &wire::ResponseItem::set_CloseFileStreamResponse), closeText, "1"},
        {"close unanswered", none, closeText, "0"},
        {"write answered with failure", one(writeFailed, &wire::ResponseItem::set_WriteResponse), writeText, "0"},
        {"write answered with success", one(rs::WriteResponse{}, &wire::ResponseItem::set_WriteResponse), writeText,
         "1"},
        {"read of 40 bytes at the end",
         [](int id) { return std::vector{item(readAnswer(id, 40, true), &wire::ResponseItem::set_ReadResponse)}; },
         readText, "1 " + std::string(40, 'r')},
        {"read of nothing at the end",
         [](int id) { return std::vector{item(readAnswer(id, 0, true), &wire::ResponseItem::set_ReadResponse)}; },
         readText, "1 "},
        {"read unanswered is the end, not zeros", none, readText, "1 "},
        {"read answered with more than asked",
         [](int id) { return std::vector{item(readAnswer(id, 101, false), &wire::ResponseItem::set_ReadResponse)}; },
         text([](auto& c) { c.read(kStream, 100).get(); }), "Storage request 1 answered 101 bytes for a read of 100"},
        {"seek", one(seek4096, &wire::ResponseItem::set_SeekResponse),
         [](auto& c) { return std::to_string(std::streamoff(c.seek(kStream, 1, std::ios::beg, std::ios::in).get())); },
         "4096"},
        {"seek unanswered", none,
         [](auto& c) { return std::to_string(std::streamoff(c.seek(kStream, 1, std::ios::beg, std::ios::in).get())); },
         "-1"},
        {"flush", one(rs::FlushResponse{}, &wire::ResponseItem::set_FlushResponse),
         text([](auto& c) { c.flush(kStream).get(); }), "no error"},
        {"flush unanswered", none, text([](auto& c) { c.flush(kStream).get(); }), lost + "1"},
        {"listing, valid", one(listing, &wire::ResponseItem::set_ListFolderContentsResponse), listText, "a b/ "},
        {"listing, valid and empty",
         one(rs::ListFolderContentsResponse{}, &wire::ResponseItem::set_ListFolderContentsResponse), listText, ""},
        {"listing over two items",
         [&](int id) {
             auto l = listing;
             // Both items carry the id of the one request, and their entries are joined in order,
             // so "a b/ " appears twice.
             l.requestId = id;
             return std::vector{item(l, &wire::ResponseItem::set_ListFolderContentsResponse),
                                item(l, &wire::ResponseItem::set_ListFolderContentsResponse)};
         },
         listText, "a b/ a b/ "},
        {"listing, invalid",
         one(withStatus<rs::ListFolderContentsResponse>(0, EntryAccessStatus::Invalid),
             &wire::ResponseItem::set_ListFolderContentsResponse),
         text([](auto& c) { c.listFolderContents("d", "", StorageRoot::User, ".*", {}).get(); }),
         "invalid entry requested"},
        {"remove folder, invalid",
         one(withStatus<rs::removeFolderResponse>(0, EntryAccessStatus::Invalid),
             &wire::ResponseItem::set_removeFolderResponse),
         text([](auto& c) { c.removeFolder("d", "p", StorageRoot::User, {}).get(); }),
         "Invalid entry requested for removeFolder"},
        {"remove file, invalid",
         one(withStatus<rs::removeFileResponse>(0, EntryAccessStatus::Invalid),
             &wire::ResponseItem::set_removeFileResponse),
         text([](auto& c) { c.removeFile("d", "p", StorageRoot::User, {}).get(); }),
         "Invalid entry requested for removeFile"},
        {"remove file, valid", one(rs::removeFileResponse{}, &wire::ResponseItem::set_removeFileResponse),
         text([](auto& c) { c.removeFile("d", "p", StorageRoot::User, {}).get(); }), "no error"},
        {"remove file unanswered", none, text([](auto& c) { c.removeFile("d", "p", StorageRoot::User, {}).get(); }),
         lost + "1"},
        {"set time, invalid",
         one(withStatus<rs::setLastModifiedResponse>(0, EntryAccessStatus::Invalid),
             &wire::ResponseItem::set_setLastModifiedResponse),
         text([](auto& c) { c.setLastModified("d", "p", StorageRoot::User, {}, {}).get(); }),
         "Invalid entry requested for setLastModified"},
        {"time", one(noon, &wire::ResponseItem::set_getLastModifiedResponse), timeText, "2026-Jan-01 12:00:00"},
        {"time not-a-date-time", one(special, &wire::ResponseItem::set_getLastModifiedResponse), timeText,
         "not-a-date-time"},
        {"time unanswered", none, timeText, "not-a-date-time"},
        {"time out of range", one(badMonth, &wire::ResponseItem::set_getLastModifiedResponse), text(timeText),
         "Month number is out of range 1..12"},
        {"time, invalid",
         one(withStatus<rs::getLastModifiedResponse>(0, EntryAccessStatus::Invalid),
             &wire::ResponseItem::set_getLastModifiedResponse),
         text(timeText), "Invalid entry requested for getLastModified"},
        {"reservation", one(reserved, &wire::ResponseItem::set_reserveSharedStreamResponse),
         [](auto& c) { return to_string(c.reserveSharedStream("d", "p", StorageRoot::User, {}).get()); },
         to_string(kStream)},
        {"reservation unanswered", none,
         [](auto& c) { return to_string(c.reserveSharedStream("d", "p", StorageRoot::User, {}).get()); },
         to_string(uuid{})},
        {"free", one(rs::freeSharedStreamResponse{}, &wire::ResponseItem::set_freeSharedStreamResponse),
         text([](auto& c) { c.freeSharedStream(kStream).get(); }), "no error"},
        {"free unanswered", none, text([](auto& c) { c.freeSharedStream(kStream).get(); }), lost + "1"},
        {"shared open", one(sharedOpened, &wire::ResponseItem::set_openSharedStreamResponse),
         [](auto& c) {
             auto r = c.openSharedStream(kStream, std::ios::in).get();
             return std::to_string(r.first) + to_string(r.second);
         },
         "1" + to_string(kStream)},
        {"shared mode", one(readOnly, &wire::ResponseItem::set_getSharedStreamModeResponse),
         [](auto& c) {
             auto r = c.getSharedStreamMode(kStream).get();
             return std::to_string(r.first) + std::to_string(r.second);
         },
         "01"},
        {"custom root", one(rootAdded, &wire::ResponseItem::set_addCustomRootResponse),
         [](auto& c) { return to_string(c.addCustomRootFolder(fl::filesystem::basic_path(u"/x")).get()); },
         to_string(kStream)},
        {"custom root removal unanswered", none, text([](auto& c) { c.removeCustomRootFolder(kStream).get(); }),
         lost + "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh client for each case, so the request id is 1.
        MessagePassingPersistentStorage fresh(folder, *service.directory);
        answer(c.answer);
        EXPECT_EQ(c.call(fresh), c.expected);
    }
}

TEST_F(ResultHandling, AnAnswerThatDoesNotDecodeGivesTheDefaultWithOneRecord) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // A whole answer to request 1, cut; an item count far beyond the
    // message; a length claiming more bytes than follow; a branch past the last.
    std::vector<wire::ResponseItem> whole{item(readAnswer(1, 8, false), &wire::ResponseItem::set_ReadResponse)};
    Bytes cut = ScriptedService::encode(whole).toVector();
    // The cut takes the array's end marker and the tail of the item itself, so the item cannot be
    // read whole.
    cut.resize(cut.size() - 3);
    const std::vector<Case> cases = {
        {"cut short", cut},
        {"oversized count", {0xfe, 0xff, 0xff, 0xff, 0x0f}},
        {"oversized length", {0x02, 0x04, 0x02, 0xfe, 0xff, 0xff, 0xff, 0x0f, 'a'}},
        {"branch past the last", {0x02, 0x40, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script owns a copy of the bytes and builds a new message from them for each request,
        // so the read and the flush below get the same answer.
        service.answer([bytes = c.bytes](const std::vector<wire::RequestItem>&) { return Message(bytes); });
        MessagePassingPersistentStorage fresh(folder, *service.directory);
        capture.clear();
        auto [eof, data] = fresh.read(kStream, 8).get();
        EXPECT_TRUE(eof);
        EXPECT_TRUE(data.empty());
        EXPECT_EQ(caught(), 1u);
        capture.clear();
        // A read has a default to fall back on and a flush has none, so the same bytes surface as
        // an error here. The id is 2 because the read took 1, and the decoding error itself shows
        // just as a log record.
        EXPECT_EQ(errorOf([&] { fresh.flush(kStream).get(); }), "No answer to storage request 2");
        EXPECT_EQ(caught(), 1u);
    }
}

TEST_F(ResultHandling, ATransportFailureReachesTheCallerFromGet) {
    // The return type is spelled out because a body that only throws would deduce void, which does
    // not fit Answer.
    service.answer([](const std::vector<wire::RequestItem>&) -> Message { throw std::runtime_error("service broke"); });
    // The open itself returns normally. Unlike bytes that do not decode, which give a default, a
    // failed exchange passes its own text on through get().
    auto f = client.openStream("d", "p", std::ios::in, StorageRoot::User, {});
    EXPECT_EQ(errorOf([&] { f.get(); }), "service broke");
}

TEST_F(ResultHandling, AFailedSendGivesAReadyDefaultOrAReadyError) {
    client::SendFunction failing = [](Message) -> core::transport::ReplyFuture {
        throw core::transport::TransportException("cannot send");
    };
    std::vector<wire::RequestItem> items(1);
    capture.clear();
    // Called without the client, so that the send can be made to throw at once. The item stays at
    // its defaults because nothing goes out.
    auto opened = client::postToServiceAndGetResponseImpl(items, failing, client::openStreamHandler(1));
    // Ready, not deferred: with no reply to come, the result is settled inside the call.
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(opened.get(), (std::pair<bool, uuid>{false, {}}));
    auto flushed = client::postToServiceAndGetResponseImpl(items, failing, client::flushHandler(9));
    ASSERT_EQ(flushed.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // The 9 is the id given to flushHandler. The caller sees this text and not the transport's
    // "cannot send".
    EXPECT_EQ(errorOf([&] { flushed.get(); }), "No answer to storage request 9");
    // One record for each of the two failed sends, as the capture is not cleared between them.
    EXPECT_EQ(caught(), 2u);
}

TEST_F(ResultHandling, ATimedWaitLeavesTheAnswerUntouched) {
    answer([](int id) { return std::vector{item(readAnswer(id, 3, false), &wire::ResponseItem::set_ReadResponse)}; });
    auto f = client.read(kStream, 3);
    // A deferred future reports this without waiting the 50 ms and without running its function,
    // so the answer is still there for get() to work out.
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(50)), std::future_status::deferred);
    EXPECT_EQ(service.requests(1).size(), 1u);  // sent at the call, all the same
    EXPECT_EQ(f.get().second.size(), 3u);
}

}  // namespace
}  // namespace agent::persistentstorage::test
