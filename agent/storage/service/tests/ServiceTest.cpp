// The storage plug-in as the agent container runs it: loaded with dlopen
// beside the directory plug-in, its roots read from configuration
// administration, batches sent over the transport and calls made through
// the proxy its reference offers.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/core/container/ServiceContainer.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/persistentstorage/messages/AvroMessage.h"
#include "agent/persistentstorage/messages/Conversions.h"
#include "agent/persistentstorageinterfaces/IPersistentStorageServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

namespace wire = messages;
namespace rq = messages::request;
namespace rs = messages::response;
using core::container::PluginService;
using core::container::ServiceContainer;
using core::serviceutils::APIVersion;
using core::transport::Message;
using Accessor = serviceinterface::DirectCallProxyAccessor<persistentstorageinterfaces::IPersistentStorageServiceProxy>;
using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;

// Both roots are stored under this id by configure(), so it has to match the id that the plug-in
// asks configuration administration for during set-up.
const char* const kConfigurationId = "agent::persistentstorage::PersistentStorageService";
const char* const kMissing = "PersistentStorageService missing required Configuration";

// Returns the text of the exception that f throws, or "no error" when f returns normally. A test
// comparing with an expected message therefore also fails when nothing is thrown. An exception not
// derived from std::exception passes through to the test.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Fixture with one container and two plug-ins. The constructor sets up the directory, but storage
// is left to start() or to the test, because storage reads its configuration during set-up and a
// test must be able to arrange it first. Requests then go one of two ways: send() encodes a batch
// and calls the published method found through the directory, while proxy() gives the object that
// is called directly.
class StorageService : public ::testing::Test {
public:
    StorageService() {
        foundation::cppmicroservices::startFramework();
        // The handle is kept so that a test can withdraw the admin service while the framework is
        // running.
        registration =
            foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
        directory.setup();
        foundation::log::diagnostic_logger("agent::persistentstorage").setLevelMask(0xffff);
    }
    ~StorageService() override {
        // A test may have unregistered the service already and emptied the handle, so it is
        // checked first. The members are destroyed after this body, so the framework stops while
        // the plug-in objects still exist.
        if (registration) registration.Unregister();
        foundation::cppmicroservices::stopFramework();
    }

    // An empty text leaves its property out altogether: configure(factory, "") stores one key, not
    // a second key with an empty value. The wait on the update makes sure that a set-up called
    // next finds the new properties.
    void configure(const std::string& factoryText, const std::string& userText) {
        cppmicroservices::AnyMap properties;
        if (!factoryText.empty()) properties["factoryRootFolder"] = factoryText;
        if (!userText.empty()) properties["userRootFolder"] = userText;
        admin->GetConfiguration(kConfigurationId)->Update(properties).get();
    }
    // The order matters: set-up fails when the roots are not yet configured.
    void start() {
        configure(factory, user);
        storage.setup();
    }

    // One batch over the transport to the published method.
    std::vector<wire::ResponseItem> send(const std::vector<wire::RequestItem>& items) {
        Message reply = sendRaw(encode(items));
        std::vector<wire::ResponseItem> responses;
        // The casts make begin and end run on a const Message, although reply itself is not const.
        wire::decodeAvroMessage(responses, const_cast<const Message&>(reply).begin(),
                                const_cast<const Message&>(reply).end());
        return responses;
    }
    // Takes finished bytes, so a test can send a malformed message that encode() would not
    // produce. The method is looked up again on each call, and get() rethrows a failed call as an
    // exception here.
    Message sendRaw(Message request) {
        directory::DirectoryServiceClient client(*directory.context());
        auto stub = client.lookupUniqueServiceName("persistentstorage", APIVersion(0, 1));
        return stub["doServiceWorkWrapper"](std::move(request)).get();
    }
    static Message encode(const std::vector<wire::RequestItem>& items) {
        Message m;
        wire::encodeAvroMessage(items, m);
        return m;
    }
    // Asks the service for its current reference each time and gives null when that offers no
    // accessor or no object, as after a shutdown or a failed set-up. A pointer obtained earlier is
    // not affected by that and can still be called, so tests on withdrawal keep one.
    std::shared_ptr<persistentstorageinterfaces::IPersistentStorageServiceProxy> proxy() {
        auto reference = storage.service().getServiceReference();
        auto* accessor = Accessor::fromReference(reference.getDirectCallAccessor(), reference.getAccessorTypeTag());
        return accessor ? accessor->get() : nullptr;
    }

    vy::testing::TempDir dir{"storesvc"};
    // These are paths only. Neither folder is created here, which lets the tests check whether
    // set-up made them. Both are built from dir, so dir has to be declared before them.
    std::string factory = dir / "factory";
    std::string user = dir / "user";
    // Belongs to the fixture and not to the plug-in, so the stored roots survive a storage
    // shutdown and a second storage.setup() needs no new configure().
    std::shared_ptr<ConfigurationAdmin> admin = cppmicroservices::cm::makeConfigurationAdmin();
    cppmicroservices::ServiceRegistration<ConfigurationAdmin> registration;
    // More workers than the service's limit, so the limit is what holds calls back.
    ServiceContainer container{ServiceContainer::localTransport(), 8};
    // Both plug-ins are constructed with the container and declared after it, so they are
    // destroyed before it, storage first and then the directory.
    PluginService directory{container, REGISTRY_SERVICE_PLUGIN};
    PluginService storage{container, STORE_SERVICE_PLUGIN};
};

// Builds an open request under the user root, with the iostream mode translated to its wire form.
// Opens under another root need a request of their own.
wire::RequestItem openItem(int id, const std::string& folder, const std::string& path, std::ios_base::openmode mode) {
    rq::OpenFileStream r;
    r.requestId = id;
    r.folder = folder;
    r.path = path;
    r.openMode = wire::toWireOpenMode(mode);
    r.root = rq::StorageRoot::User;
    wire::RequestItem item;
    item.set_OpenFileStream(r);
    return item;
}

// Wraps a request in the union type that a batch is made of. Each branch has its own setter, so
// the caller passes it as a member pointer: item(w, &wire::RequestItem::set_Write) ends up calling
// i.set_Write(w).
template <typename T, typename Set>
wire::RequestItem item(T request, Set set) {
    wire::RequestItem i;
    (i.*set)(request);
    return i;
}

TEST_F(StorageService, SetUpReadsTheRootsPublishesAndShutDownWithdraws) {
    // Has to exist before start(), because the lines checked below are written during set-up.
    foundation::log::CaptureSink capture;
    start();
    EXPECT_TRUE(std::filesystem::is_directory(factory));
    EXPECT_TRUE(std::filesystem::is_directory(user));
    auto texts = capture.texts("agent::persistentstorage");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Factory root: " + factory), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "User root: " + user), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Registered with directory service"), texts.end());
    ASSERT_TRUE(proxy());

    // Taken before the shutdown and kept across it. From then on proxy() gives null, but this
    // pointer is still valid and its calls must end in an error.
    auto held = proxy();
    storage.shutdown();
    EXPECT_FALSE(proxy());
    // The result of flush is not waited for, so the error has to be thrown by the call itself.
    EXPECT_EQ(errorOf([&] { held->flush({}); }), "PersistentStorageServiceImpl instance is invalid");
    directory::DirectoryServiceClient client(*directory.context());
    EXPECT_TRUE(client.queryDirectoryForServiceUUIDs("persistentstorage").empty());
}

// The cases share one fixture and run in order. In each, set-up must throw before it creates
// either root, even where one of the two is configured correctly.
TEST_F(StorageService, MissingConfigurationFailsBeforeAnyFolderIsMade) {
    struct Case {
        const char* name;
        std::function<void(StorageService&)> arrange;
    };
    const std::vector<Case> cases = {
        {"no configuration", [](StorageService&) {}},
        {"empty user root", [](StorageService& t) { t.configure(t.factory, ""); }},
        {"empty factory root", [](StorageService& t) { t.configure("", t.user); }},
        {"a root that is no text",
         [](StorageService& t) {
             // Both keys are present but one holds an int, so finding the key is not enough:
             // set-up has to check the type of the value as well.
             t.admin->GetConfiguration(kConfigurationId)
                 ->Update({{"factoryRootFolder", t.factory}, {"userRootFolder", 3}})
                 .get();
         }},
        {"no configuration admin",
         [](StorageService& t) {
             // The configuration is complete here, which leaves the absent admin service as the
             // one cause of failure. This case has to stay last, because nothing registers the
             // admin again for a case after it.
             t.configure(t.factory, t.user);
             t.registration.Unregister();
             // Emptied so that the fixture's destructor does not unregister the service a second
             // time.
             t.registration = {};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, since the admin outlives the iteration. For the
        // first case this means a configuration that exists but has no properties.
        admin->GetConfiguration(kConfigurationId)->Update({}).get();
        c.arrange(*this);
        foundation::log::CaptureSink capture;
        EXPECT_EQ(errorOf([&] { storage.setup(); }), kMissing);
        EXPECT_FALSE(std::filesystem::exists(factory));
        EXPECT_FALSE(std::filesystem::exists(user));
        EXPECT_FALSE(proxy());
        storage.shutdown();  // after a failed set-up: nothing to take down
    }
}

// The configuration is complete, so the failure comes from looking at the folder itself. A root
// that does not exist would be created; one that exists as a file is refused, and nothing is
// published.
TEST_F(StorageService, ARootThatIsAFileFailsTheSetUp) {
    // With an empty last part this is the temporary folder itself, which must exist before a file
    // can be created in it.
    std::filesystem::create_directories(dir / "");
    { std::ofstream(user) << "x"; }
    configure(factory, user);
    EXPECT_EQ(errorOf([&] { storage.setup(); }), "User root is not a folder");
    EXPECT_FALSE(proxy());
    storage.shutdown();
}

TEST_F(StorageService, ABatchIsAnsweredInOrderWithItsRequestIds) {
    start();
    // Sent in a batch of its own because the requests below need the stream id from its answer.
    auto opened = send({openItem(7, "docs", "a.txt", std::ios::out | std::ios::binary)});
    ASSERT_EQ(opened.size(), 1u);
    const auto& o = opened[0].get_OpenFileStreamResponse();
    ASSERT_EQ(o.status, rs::OpenFileStreamResponseStatus::Success);
    EXPECT_EQ(o.requestId, 7);

    // The second batch carries ids 8 to 11 as write, flush, close and list. Answer n must belong
    // to item n, and the listing comes last so that it sees the file after it was closed.
    rq::Write w;
    w.requestId = 8;
    w.streamId = o.streamId;
    w.bytesToWrite = {'h', 'i'};
    rq::Flush f;
    f.requestId = 9;
    f.streamId = o.streamId;
    rq::CloseFileStream c;
    c.requestId = 10;
    c.streamId = o.streamId;
    rq::ListFolderContents l;
    l.requestId = 11;
    l.folder = "docs";
    l.root = rq::StorageRoot::User;
    // Accepts every name, so a single entry shows that the folder holds a.txt and nothing else.
    l.filter = ".*";
    auto answers =
        send({item(w, &wire::RequestItem::set_Write), item(f, &wire::RequestItem::set_Flush),
              item(c, &wire::RequestItem::set_CloseFileStream), item(l, &wire::RequestItem::set_ListFolderContents)});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].get_WriteResponse().requestId, 8);
    EXPECT_EQ(answers[0].get_WriteResponse().status, rs::WriteResponseStatus::Success);
    EXPECT_EQ(answers[1].get_FlushResponse().requestId, 9);
    EXPECT_EQ(answers[2].get_CloseFileStreamResponse().status, rs::CloseFileStreamResponseStatus::Success);
    const auto& listing = answers[3].get_ListFolderContentsResponse();
    EXPECT_EQ(listing.requestId, 11);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "a.txt");
}

TEST_F(StorageService, AnEmptyBatchIsTheSingleByteAndBadRequestsRunNothing) {
    start();
    Message empty = sendRaw(encode({}));
    // Avro ends an array with a block count of zero, so an array without items consists of that
    // one byte.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty.data()[0], 0);

    // A count of items far beyond the message, a union branch past the last.
    for (std::vector<std::uint8_t> bytes :
         {std::vector<std::uint8_t>{0xfe, 0xff, 0xff, 0xff, 0x0f}, std::vector<std::uint8_t>{0x02, 0x40, 0x00}}) {
        EXPECT_THROW(sendRaw(Message(bytes)), core::transport::TransportException);
    }
    // A truncated open: nothing is created.
    Message whole = encode({openItem(1, "made", "x", std::ios::out)});
    // Decoding must fail before the request runs. An open with std::ios::out creates missing
    // parent folders, so running it would leave user/made behind.
    std::vector<std::uint8_t> cut(whole.data(), whole.data() + whole.size() - 2);
    EXPECT_THROW(sendRaw(Message(cut)), core::transport::TransportException);
    EXPECT_FALSE(std::filesystem::exists(dir / "user/made"));
}

// Seven requests, each failing or finding nothing in its own way. None may stop the ones after it,
// so seven answers are expected, each in the response type that belongs to its request.
TEST_F(StorageService, FailuresAreAnsweredOrLeaveByBranch) {
    start();
    rq::ListFolderContents unclosed;
    unclosed.requestId = 1;
    // A group that is never closed makes this an invalid regular expression, which must come back
    // as a status and not end the batch.
    unclosed.filter = "(";
    rq::setLastModified badTime;
    badTime.requestId = 2;
    badTime.path = "x";
    badTime.time = "abc";
    rq::getSharedStreamMode neverReserved;
    neverReserved.requestId = 3;
    rq::openSharedStream openNever;
    openNever.requestId = 4;
    rq::removeCustomRootFolder unregistered;
    unregistered.requestId = 5;
    // An id that was not returned by any registration. The removal is still answered with its
    // request id.
    unregistered.customRootId = wire::toWire(boost::uuids::uuid{{1}});
    rq::removeFile climbing;
    climbing.requestId = 6;
    climbing.folder = "docs";
    // Starting in user/docs, the first step up cancels docs, the second leaves the user root and
    // the third leaves the temporary folder, so the target lies outside the root.
    climbing.path = "../../../x";

    auto answers =
        send({item(unclosed, &wire::RequestItem::set_ListFolderContents),
              item(badTime, &wire::RequestItem::set_setLastModified),
              item(neverReserved, &wire::RequestItem::set_getSharedStreamMode),
              item(openNever, &wire::RequestItem::set_openSharedStream),
              item(unregistered, &wire::RequestItem::set_removeCustomRootFolder),
              item(climbing, &wire::RequestItem::set_removeFile), openItem(7, "docs", "../../../x", std::ios::out)});
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0].get_ListFolderContentsResponse().status, rs::EntryAccessStatus::Invalid);
    EXPECT_EQ(answers[1].get_setLastModifiedResponse().status, rs::EntryAccessStatus::Invalid);
    EXPECT_FALSE(answers[2].get_getSharedStreamModeResponse().canRead);
    EXPECT_FALSE(answers[2].get_getSharedStreamModeResponse().canWrite);
    EXPECT_EQ(answers[3].get_openSharedStreamResponse().status, rs::OpenSharedStreamResponseStatus::Failure);
    EXPECT_EQ(answers[4].get_removeCustomRootResponse().requestId, 5);
    EXPECT_EQ(answers[5].get_removeFileResponse().status, rs::EntryAccessStatus::Invalid);
    // In a batch the climbing open gets its failure form; alone it leaves.
    const auto& open = answers[6].get_OpenFileStreamResponse();
    EXPECT_EQ(open.requestId, 7);
    EXPECT_EQ(open.status, rs::OpenFileStreamResponseStatus::Failure);
    // A failed open carries the nil id, so there is no stream for the client to close.
    EXPECT_EQ(open.streamId, wire::uuid{});
    try {
        // The same request as the only item of a batch: its error now reaches the caller as an
        // exception, and the text must name the reason. The next line is reached only if send()
        // returns.
        send({openItem(8, "docs", "../../../x", std::ios::out)});
        ADD_FAILURE() << "no error";
    } catch (const core::transport::TransportException& e) {
        EXPECT_NE(std::string(e.what()).find("access violation"), std::string::npos) << e.what();
    }
}

// The failing open stands between a write to a stream and the close of that stream. Both must
// still succeed, which shows that the failure neither ends the batch nor drops a stream opened
// earlier.
TEST_F(StorageService, AnEarlierItemsStreamIsNotOrphanedByALaterFailure) {
    start();
    // A stream opened by one batch, then a batch that writes to it and fails.
    auto opened = send({openItem(1, "docs", "b.txt", std::ios::out)})[0].get_OpenFileStreamResponse();
    rq::Write w;
    w.requestId = 2;
    w.streamId = opened.streamId;
    w.bytesToWrite = {'o', 'k'};
    rq::CloseFileStream c;
    c.requestId = 3;
    c.streamId = opened.streamId;
    auto answers = send({item(w, &wire::RequestItem::set_Write), openItem(4, "docs", "../../../x", std::ios::out),
                         item(c, &wire::RequestItem::set_CloseFileStream)});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].get_WriteResponse().status, rs::WriteResponseStatus::Success);
    EXPECT_EQ(answers[2].get_CloseFileStreamResponse().status, rs::CloseFileStreamResponseStatus::Success);
}

TEST_F(StorageService, ShutDownClosesOpenStreamsAndStopsMessages) {
    start();
    auto p = proxy();
    auto [opened, id] = p->openStream("docs", "c.txt", std::ios::out, StorageRoot::User, {}).get();
    ASSERT_TRUE(opened);
    directory::DirectoryServiceClient client(*directory.context());
    // Looked up before the shutdown, because the directory no longer lists the service afterwards.
    // The stub outlives the entry and has to fail when it is called.
    auto stub = client.lookupUniqueServiceName("persistentstorage", APIVersion(0, 1));
    storage.shutdown();
    EXPECT_THROW(stub["doServiceWorkWrapper"](encode({})).get(), core::transport::TransportException);
    // The file was closed and can be opened again by a new set-up.
    storage.setup();
    // Opening with std::ios::in needs an existing file, so this succeeds because the first open
    // created c.txt.
    auto [again, other] = proxy()->openStream("docs", "c.txt", std::ios::in, StorageRoot::User, {}).get();
    EXPECT_TRUE(again);
    // The id was handed out before the shutdown, and the newly set-up service does not know it.
    // Stream ids do not carry over.
    EXPECT_FALSE(proxy()->closeStream(id).get());
}

TEST_F(StorageService, StreamsWithoutARemoteSenderOutliveRemovedTransportsAndShutDownStopsListening) {
    start();
    // A local transport names no sender: the stream belongs to no client.
    auto opened = send({openItem(1, "docs", "kept.txt", std::ios::out)})[0].get_OpenFileStreamResponse();
    ASSERT_EQ(opened.status, rs::OpenFileStreamResponseStatus::Success);
    auto [direct, directId] = proxy()->openStream("docs", "direct.txt", std::ios::out, StorageRoot::User, {}).get();
    ASSERT_TRUE(direct);
    // Neither stream has a client recorded, so no endpoint value, zero included, may be taken for
    // its owner. The two writes below succeed only if both streams are still open.
    for (std::uint32_t endpoint : {0u, 256u, 257u}) container.transportEvents().transportRemoved(endpoint);
    rq::Write w;
    w.requestId = 2;
    w.streamId = opened.streamId;
    w.bytesToWrite = {'o', 'k'};
    EXPECT_EQ(send({item(w, &wire::RequestItem::set_Write)})[0].get_WriteResponse().status,
              rs::WriteResponseStatus::Success);
    EXPECT_TRUE(proxy()->write(directId, {'o', 'k'}).get());
    storage.shutdown();
    // The engine is gone: a listener left behind would reach freed memory.
    container.transportEvents().transportRemoved(256);
    storage.setup();
}

// Twenty threads call through both ways at once while the service is shut down under them. The
// test needs 400 successful answers first, then a shutdown that returns and clients that all come
// to an end.
TEST_F(StorageService, ManyClientsGetEachAnswerOnceAndShutDownMidLoadReturns) {
    start();
    auto p = proxy();
    std::atomic<int> answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    // Proxy clients on four shared files and on files of their own.
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            // Even numbers get a file of their own, such as own4. For odd numbers c % 4 is 1 or 3,
            // so clients 1, 5, 9 and 13 use shared1 and clients 3, 7, 11 and 15 use shared3.
            const std::string name = c % 2 ? "shared" + std::to_string(c % 4) : "own" + std::to_string(c);
            try {
                // Append mode matters for the shared files: a plain std::ios::out would empty the
                // file each time another client opens it.
                auto [opened, id] =
                    p->openStream("load", name, std::ios::out | std::ios::app, StorageRoot::User, {}).get();
                if (!opened) return;
                while (!stop)
                    if (p->write(id, {'x'}).get()) ++answers;
            } catch (const std::runtime_error&) {
                // the proxy was withdrawn
            }
        });
    // Message clients, one item per batch.
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] {
            try {
                while (!stop) {
                    // The stream is not closed, so every round leaves one more open when the
                    // shutdown comes.
                    auto reply = send({openItem(c, "load", "msg" + std::to_string(c), std::ios::out)});
                    // The request id is the client's own number, so an answer belonging to another
                    // client is not counted.
                    if (reply.size() == 1 && reply[0].get_OpenFileStreamResponse().requestId == c) ++answers;
                }
            } catch (const std::exception&) {
                // the method was withdrawn
            }
        });
    // Bounds the wait: if answers stop coming, the expectation below fails instead of the test
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answers < 400 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_GE(answers.load(), 400);
    // Called before stop is set, so that it runs while clients are still calling. Setting stop
    // afterwards ends the loops that no exception has ended.
    storage.shutdown();
    stop = true;
    // The threads use locals of this test by reference, so they must be finished before it
    // returns.
    for (auto& t : clients) t.join();
    EXPECT_FALSE(proxy());
}

// Threads of this process inside an open call (openat or openat2), or nothing when the
// kernel does not show them.
std::optional<int> threadsInOpen() {
    // Linux keeps one folder per thread here. The syscall file in it starts with the number of the
    // call the thread is blocked in.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return std::nullopt;
    int inside = 0;
    bool seen = false;
    while (auto* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/syscall");
        long number = -1;
        // A running thread shows a word instead of a number, and a thread can end between the
        // listing and this read. Both are passed over.
        if (!(in >> number)) continue;
        seen = true;
        inside += number == SYS_openat || number == SYS_openat2;
    }
    ::closedir(tasks);
    // If no thread could be read, the result is empty and not zero, so that the caller can skip
    // its test instead of taking it for an idle process.
    if (!seen) return std::nullopt;
    return inside;
}

// Eight opens each block on a pipe of their own. With a limit of five, five threads sit in the
// open call and three requests wait. The test samples the number of threads inside, first with all
// pipes blocked and then while they are released one by one.
TEST_F(StorageService, NeverMoreThanFiveEngineCallsRunAtOnce) {
    start();
    if (!threadsInOpen()) GTEST_SKIP() << "threads' system calls are not shown here";
    // Opening a pipe for reading stays inside the engine until a writer comes.
    std::filesystem::create_directories(user + "/docs");
    constexpr int kCalls = 8;
    std::vector<std::string> pipes;
    for (int i = 0; i < kCalls; ++i) {
        pipes.push_back(user + "/docs/pipe" + std::to_string(i));
        ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
    }
    auto p = proxy();
    // openStream has to return its future before the open is done. If it waited, the first call
    // would block this thread, which is also the one that later opens the writing ends.
    std::vector<std::future<std::pair<bool, boost::uuids::uuid>>> opened;
    for (int i = 0; i < kCalls; ++i)
        opened.push_back(p->openStream("docs", "pipe" + std::to_string(i), std::ios::in, StorageRoot::User, {}));

    // Highest number seen in any sample. A sample that could not be taken counts as zero and so
    // cannot raise it.
    int most = 0;
    auto watch = [&] { most = std::max(most, threadsInOpen().value_or(0)); };
    // Shared by the wait for five calls and by the release loop, which together get 20 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadsInOpen().value_or(0) < 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Held there a while: a sixth call would have entered by now.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < settled) watch();
    EXPECT_EQ(most, 5);

    // Release the calls one at a time; each frees a place for one held back.
    std::vector<bool> released(kCalls, false);
    int left = kCalls;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        watch();
        for (int i = 0; i < kCalls; ++i) {
            if (released[i]) continue;
            // With O_NONBLOCK, opening a pipe for writing fails at once when no reader is there,
            // so a call still held back is tried again on a later pass. When it succeeds, the
            // reader blocked on this pipe gets its writer and its open returns.
            int fd = ::open(pipes[i].c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) continue;  // no reader inside yet
            ::close(fd);
            released[i] = true;
            --left;
            // Back to watch() after a single release, so a sample is taken while the next
            // held-back call moves in, which is when a sixth would show.
            break;
        }
    }
    EXPECT_EQ(left, 0);
    for (auto& f : opened) {
        auto [ok, id] = f.get();
        EXPECT_TRUE(ok);
        if (ok) p->closeStream(id).get();
    }
    // Checked again because the release loop went on sampling after the first check.
    EXPECT_EQ(most, 5);
}

}  // namespace
}  // namespace agent::persistentstorage::test
