// The stream devices over a proxy that records what they ask and answers
// as a test says: modes, reads at the end, bounds, and a failing close.
#include <gtest/gtest.h>

#include <boost/iostreams/stream.hpp>
#include <cstring>
#include <deque>

#include "agent/persistentstorage/PersistentStorageDeviceClient.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::persistentstorage::test {
namespace {

using boost::uuids::uuid;
using Bytes = StorageProxy::Bytes;
// Any non-nil value would do: the tests compare it with the nil id that a refused open leaves
// behind.
const uuid kStream{{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}};

// The future is complete before it is returned, so a device waiting on it never blocks. The
// promise may go out of scope because the future keeps the shared state alive.
template <typename T>
std::future<T> ready(T v) {
    std::promise<T> p;
    p.set_value(std::move(v));
    return p.get_future();
}
std::future<void> done() {
    std::promise<void> p;
    p.set_value();
    return p.get_future();
}
// The error is stored, not thrown: it surfaces when the caller gets the result, as a failure in a
// remote call would. T cannot be deduced from the text, so the caller names it, as in
// failing<bool>.
template <typename T>
std::future<T> failing(const char* text) {
    std::promise<T> p;
    p.set_exception(std::make_exception_ptr(std::runtime_error(text)));
    return p.get_future();
}

// Stands in for the service on the far side of the devices. Calls under test note their arguments
// or are counted, and the answer fields steer the results; the remaining overrides return fixed,
// finished values just to satisfy the interface. Nothing here runs on another thread, so tests can
// inspect the records right after a call.
class RecordingProxy : public StorageProxy {
public:
    struct Open {
        std::string folder, path;
        std::ios_base::openmode mode;
        Root root;
    };
    std::vector<Open> opens;
    std::vector<std::ios_base::openmode> sharedOpens;
    std::deque<std::pair<bool, Bytes>> reads;  // answers, in order
    std::vector<std::uint64_t> readCounts;
    std::vector<Bytes> writes;
    bool openAnswer = true;
    bool writeAnswer = true;
    // While this is null a close succeeds; otherwise its text becomes the message of the error.
    const char* closeError = nullptr;
    int closes = 0, flushes = 0;

    std::future<std::pair<bool, uuid>> openStream(const std::string& folder, const std::string& path,
                                                  std::ios_base::openmode mode, const Root& root, OptionalId) override {
        opens.push_back({folder, path, mode, root});
        // A refusal pairs false with the nil id, which the device is then expected to report as
        // its own stream id.
        return ready(std::pair<bool, uuid>{openAnswer, openAnswer ? kStream : uuid{}});
    }
    std::future<std::pair<bool, uuid>> openSharedStream(const uuid&, std::ios_base::openmode mode) override {
        sharedOpens.push_back(mode);
        return ready(std::pair<bool, uuid>{true, kStream});
    }
    std::future<std::pair<bool, Bytes>> read(const uuid&, std::uint64_t count) override {
        readCounts.push_back(count);
        // The queue must hold one answer for every read that gets this far, since front() on an
        // empty deque is undefined.
        auto r = reads.front();
        reads.pop_front();
        return ready(r);
    }
    std::future<bool> write(const uuid&, const Bytes& bytes) override {
        // Recorded before the answer is given, so refused writes show up in the list as well.
        writes.push_back(bytes);
        return ready(writeAnswer);
    }
    std::future<bool> closeStream(const uuid&) override {
        // Counted before the error is chosen, so a failing close counts too.
        ++closes;
        if (closeError) return failing<bool>(closeError);
        return ready(true);
    }
    std::future<std::streampos> seek(const uuid&, std::streampos offset, std::ios_base::seekdir,
                                     std::ios_base::openmode) override {
        // Adding 1000 makes the proxy's answer differ from the offset passed in: 5 comes back as
        // 1005, so a device that merely echoed its argument would be caught.
        return ready(std::streampos(std::streamoff(offset) + 1000));
    }
    std::future<void> flush(const uuid&) override {
        ++flushes;
        return done();
    }
    std::future<uuid> reserveSharedStream(const std::string&, const std::string&, const Root&, OptionalId) override {
        return ready(uuid{});
    }
    std::future<void> freeSharedStream(const uuid&) override { return done(); }
    std::future<std::pair<bool, bool>> getSharedStreamMode(const uuid&) override {
        return ready(std::pair<bool, bool>{true, true});
    }
    std::future<Entries> listFolderContents(const std::string&, const std::string&, const Root&, const std::string&,
                                            OptionalId) override {
        return ready(Entries{});
    }
    std::future<void> removeFolder(const std::string&, const std::string&, const Root&, OptionalId) override {
        return done();
    }
    std::future<void> removeFile(const std::string&, const std::string&, const Root&, OptionalId) override {
        return done();
    }
    std::future<boost::posix_time::ptime> getLastModified(const std::string&, const std::string&, const Root&,
                                                          OptionalId) override {
        return ready(boost::posix_time::ptime());
    }
    std::future<void> setLastModified(const std::string&, const std::string&, const Root&,
                                      const boost::posix_time::ptime&, OptionalId) override {
        return done();
    }
    std::future<uuid> addCustomRootFolder(fl::filesystem::basic_path) override { return ready(uuid{}); }
    std::future<void> removeCustomRootFolder(const uuid&) override { return done(); }
    void invalidate() override {}
    void wait() override {}
    void invalidateImpl() override {}
};

class Devices : public ::testing::Test {
protected:
    std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
};

// Without a path no open is sent, and the device has to answer each call by itself: -1 is the
// Boost.Iostreams sign for the end of input, 0 means that no characters were accepted, and closing
// does nothing. The counters at the end confirm that neither a close nor a write reached the
// proxy.
TEST_F(Devices, ADeviceMadeWithoutAPathIsClosedAndAtItsEnd) {
    PersistentStorageUserSink sink("f", proxy);
    PersistentStorageUserSource source("f", proxy);
    char buffer[4] = {};
    EXPECT_FALSE(sink.is_open());
    EXPECT_TRUE(source.eof());
    EXPECT_EQ(source.read(buffer, 4), -1);
    EXPECT_EQ(sink.write("abc", 3), 0);
    EXPECT_EQ(std::streamoff(sink.seek(5, std::ios::beg)), 0);
    EXPECT_FALSE(sink.flush());
    sink.close();
    EXPECT_EQ(proxy->closes, 0);
    EXPECT_TRUE(proxy->writes.empty());
    // Opened later through the same device.
    sink.open("later.txt", std::ios::binary);
    EXPECT_TRUE(sink.is_open());
    EXPECT_EQ(sink.get_stream_id(), kStream);
}

TEST_F(Devices, ARefusedOpenRaisesNothingAndLeavesTheDeviceClosed) {
    proxy->openAnswer = false;
    PersistentStorageFactorySource source("f", proxy, "missing", std::ios::in);
    EXPECT_FALSE(source.is_open());
    EXPECT_TRUE(source.get_stream_id().is_nil());
    char c;
    EXPECT_EQ(source.read(&c, 1), -1);
    // The -1 came from the device alone; a closed source does not ask the proxy for bytes.
    EXPECT_TRUE(proxy->readCounts.empty());
}

// The wrappers correct the direction bits and keep the rest. A source given in, out and ate opens
// with in and ate; a sink given only app opens with out and app.
TEST_F(Devices, EachWrapperForcesItsRootAndMode) {
    struct Case {
        const char* name;
        std::function<void()> make;
        std::ios_base::openmode expected;
        StorageRoot root;
    };
    using std::ios;
    // Each entry builds a temporary device, whose constructor sends the open and which is
    // destroyed at once. The proxy's record is therefore all that is left to check.
    const std::vector<Case> cases = {
        {"user sink from in|binary", [&] { PersistentStorageUserSink("f", proxy, "p", ios::in | ios::binary); },
         ios::out | ios::binary, StorageRoot::User},
        {"user source from out", [&] { PersistentStorageUserSource("f", proxy, "p", ios::out); }, ios::in,
         StorageRoot::User},
        {"factory sink keeps app", [&] { PersistentStorageFactorySink("f", proxy, "p", ios::app); },
         ios::out | ios::app, StorageRoot::Factory},
        {"factory source from in|out|ate",
         [&] { PersistentStorageFactorySource("f", proxy, "p", ios::in | ios::out | ios::ate); }, ios::in | ios::ate,
         StorageRoot::Factory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that index 0 below belongs to the device just made.
        proxy->opens.clear();
        c.make();
        ASSERT_EQ(proxy->opens.size(), 1u);
        EXPECT_EQ(proxy->opens[0].mode, c.expected);
        EXPECT_EQ(proxy->opens[0].root, c.root);
        EXPECT_EQ(proxy->opens[0].folder, "f");
        EXPECT_EQ(proxy->opens[0].path, "p");
    }
    // The shared wrappers follow the same rule: out and binary become in and binary, in becomes
    // out, and binary alone gains both directions. The read-only wrapper also accepts a read-write
    // token, since it asks for less than the token allows.
    ReadOnlySharedStream(proxy, ReadWriteSharedStreamToken{kStream}, ios::out | ios::binary);
    WriteOnlySharedStream(proxy, WriteOnlySharedStreamToken{kStream}, ios::in);
    ReadWriteSharedStream(proxy, ReadWriteSharedStreamToken{kStream}, ios::binary);
    EXPECT_EQ(proxy->sharedOpens, (std::vector<std::ios_base::openmode>{ios::in | ios::binary, ios::out,
                                                                        ios::in | ios::out | ios::binary}));
}

TEST_F(Devices, ReadsStopAtTheEndAndNeverCopyMoreThanAsked) {
    PersistentStorageUserSource source("f", proxy, "p", std::ios::in);
    char buffer[8];
    // The dots make an overrun visible: bytes copied past the requested count would replace some
    // of them.
    std::memset(buffer, '.', sizeof buffer);
    EXPECT_EQ(source.read(buffer, 0), 0);
    // A null buffer and a count of zero are both settled in the device, though with different
    // results, -1 and 0. Neither uses up a queued answer.
    EXPECT_EQ(source.read(nullptr, 4), -1);
    EXPECT_TRUE(proxy->readCounts.empty());

    // The flag says whether the end has been reached, and the bytes go with it. Of the ten x only
    // four are copied, and the other six are not kept: the next read asks again and gets the five
    // y, which are still delivered although the flag is set.
    proxy->reads = {{false, {}}, {false, Bytes(10, 'x')}, {true, Bytes(5, 'y')}};
    EXPECT_EQ(source.read(buffer, 4), -1);  // no bytes and no end: still nothing to give
    EXPECT_EQ(source.read(buffer, 4), 4);   // a proxy that answers too much
    EXPECT_EQ(std::string(buffer, 8), "xxxx....");
    EXPECT_EQ(source.read(buffer, 8), 5);
    EXPECT_TRUE(source.eof());
    EXPECT_EQ(source.read(buffer, 8), -1);
    // Three requests for the last four reads: an empty answer without the end flag lets the next
    // read ask again, whereas after a set flag the device answers -1 by itself.
    EXPECT_EQ(proxy->readCounts, (std::vector<std::uint64_t>{4, 4, 8}));
}

TEST_F(Devices, WritesAreCopiedAndAcceptedWhole) {
    PersistentStorageUserSink sink("f", proxy, "p", std::ios::out);
    EXPECT_EQ(sink.write("abc", 3), 3);
    // Null data and a zero length stop in the device, which is why only two writes are on record
    // at the end.
    EXPECT_EQ(sink.write(nullptr, 3), 0);
    EXPECT_EQ(sink.write("abc", 0), 0);
    proxy->writeAnswer = false;
    // A refused write counts as nothing accepted, not as an error, even though the proxy was given
    // both bytes.
    EXPECT_EQ(sink.write("de", 2), 0);
    EXPECT_EQ(proxy->writes, (std::vector<Bytes>{{'a', 'b', 'c'}, {'d', 'e'}}));
    EXPECT_TRUE(sink.flush());
    EXPECT_EQ(std::streamoff(sink.seek(5, std::ios::beg)), 1005);
}

// Boost.Iostreams takes devices by value and copies them, so a copy must not close the stream
// under the others. Ending the inner block destroys one copy and leaves the count at 0; only the
// end of the outer block brings it to 1.
TEST_F(Devices, CopiesShareOneStreamAndTheLastClosesIt) {
    {
        PersistentStorageUserSink sink("f", proxy, "p", std::ios::out);
        {
            auto copy = sink;
            EXPECT_EQ(copy.get_stream_id(), sink.get_stream_id());
        }
        EXPECT_EQ(proxy->closes, 0);
    }
    EXPECT_EQ(proxy->closes, 1);
}

TEST_F(Devices, ACloseThatFailsInTheDestructorIsLogged) {
    foundation::log::setLevelMask("agent::persistentstorageclient", 0x10);
    // Set up before the sink and outside its block, so it is still listening when the sink's
    // destructor runs.
    foundation::log::CaptureSink capture;
    proxy->closeError = "service gone";
    {
        // The block makes the destructor run before the captured texts are read. Its own attempt
        // to close fails as well, but a destructor must not let the exception out.
        PersistentStorageUserSink sink("f", proxy, "p", std::ios::out);
        // An explicit close passes the error on and leaves the stream open.
        EXPECT_THROW(sink.close(), std::runtime_error);
        EXPECT_TRUE(sink.is_open());
    }
    // One text for two failed closes: the explicit one reports by throwing and logs nothing.
    EXPECT_EQ(capture.texts("agent::persistentstorageclient"),
              std::vector<std::string>{"Exception caught: service gone"});
}

TEST_F(Devices, WorkAsBoostIostreamsDevices) {
    // The word is split over two answers, so the stream must come back for the second. As neither
    // holds white space, the extraction runs on to the end flag, and that leaves eof set.
    proxy->reads = {{false, Bytes{'h', 'e', 'l'}}, {true, Bytes{'l', 'o'}}};
    boost::iostreams::stream<PersistentStorageUserSource> in(
        PersistentStorageUserSource("f", proxy, "p", std::ios::in));
    std::string word;
    in >> word;
    EXPECT_EQ(word, "hello");
    EXPECT_TRUE(in.eof());

    boost::iostreams::stream<PersistentStorageUserSink> out(PersistentStorageUserSink("f", proxy, "q", std::ios::out));
    // Two insertions but a single write: the stream buffers both until flush hands them over
    // together, and only then is the device's own flush called.
    out << "abc" << 12;
    out.flush();
    EXPECT_EQ(proxy->flushes, 1);
    ASSERT_EQ(proxy->writes.size(), 1u);
    EXPECT_EQ(std::string(proxy->writes[0].begin(), proxy->writes[0].end()), "abc12");
    out.close();
    // The input stream is still open at this point, so the one close counted belongs to the output
    // stream.
    EXPECT_EQ(proxy->closes, 1);
}

}  // namespace
}  // namespace agent::persistentstorage::test
