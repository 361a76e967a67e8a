// The device client in the storage service's own process (the direct path)
// and beside a same-process service that offers no proxy (messages).
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <filesystem>
#include <fstream>

#include "ScriptedService.h"
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"
#include "agent/persistentstorage/messages/Conversions.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "vy/testing/TempDir.h"

namespace agent::persistentstorage::test {
namespace {

using boost::uuids::uuid;
using ConfigurationAdmin = cppmicroservices::service::cm::ConfigurationAdmin;
namespace io = boost::iostreams;

// Reads the raw bytes of a file, untranslated, so they can be compared one for one with what was
// written. A path that cannot be opened gives an empty string, which fails a comparison with real
// content instead of throwing.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory and storage plug-ins in this process, roots set through
// configuration administration.
class InProcess : public ::testing::Test {
protected:
    // The order matters: the framework has to run before its bundle context can take the
    // registration, the two roots have to be configured before the storage plug-in is set up, and
    // the directory client is built last because it needs the context of a directory plug-in that
    // is already up.
    InProcess() {
        foundation::cppmicroservices::startFramework();
        registration =
            foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<ConfigurationAdmin>(admin);
        // Update hands back a future. Waiting on it keeps the storage set-up below from starting
        // before both root folders are in place.
        admin->GetConfiguration("agent::persistentstorage::PersistentStorageService")
            ->Update({{"factoryRootFolder", factory}, {"userRootFolder", user}})
            .get();
        directoryService.setup();
        storageService.setup();
        directory = std::make_unique<directory::DirectoryServiceClient>(*directoryService.context());
    }
    // Storage goes down first, while the configuration service is still registered, and the
    // registration is withdrawn while the framework still runs. The members are destroyed only
    // after this body has finished.
    ~InProcess() override {
        storageService.shutdown();
        registration.Unregister();
        foundation::cppmicroservices::stopFramework();
    }

    // Declaration order counts here: factory and user are built from dir, and both plug-in
    // services from container. Destruction runs backwards, so the directory client goes before the
    // plug-in service whose context it was given, and the temporary folder goes last.
    vy::testing::TempDir dir{"storeclient"};
    std::string factory = dir / "factory";
    std::string user = dir / "user";
    std::shared_ptr<ConfigurationAdmin> admin = cppmicroservices::cm::makeConfigurationAdmin();
    // Empty at first, because the registration can only be made once the constructor has started
    // the framework.
    cppmicroservices::ServiceRegistration<ConfigurationAdmin> registration;
    core::container::ServiceContainer container;
    core::container::PluginService directoryService{container, REGISTRY_SERVICE_PLUGIN};
    core::container::PluginService storageService{container, STORE_SERVICE_PLUGIN};
    std::unique_ptr<directory::DirectoryServiceClient> directory;
};

// Rejecting requests at the transport proves the path taken: the steps after it can succeed only
// if they reach the service through the proxy. The client is built before that, so its own look-up
// is not affected.
TEST_F(InProcess, AFileWrittenThroughStreamsReadsBackWithoutAMessage) {
    PersistentStorageDeviceClient client("component", *directory);
    // Any message to the service would now fail: the calls take the proxy.
    container.getTransport()->rejectRequestsFor(storageService.context()->getInstance());
    std::string content;
    // Since 7 and 256 share no factor, the low byte runs through all 256 values before it repeats;
    // i = 37, for example, gives 259 and so the byte 3. Zero bytes and line ends are therefore
    // part of the content, which is why the streams are opened as binary.
    for (int i = 0; i < 20000; ++i) content += static_cast<char>(i * 7);
    {
        // The inner block ends the stream, which flushes its buffer and closes the device, so the
        // whole content is on disk before slurp looks at it.
        io::stream<PersistentStorageUserSink> out(
            client.makePersistentStorageUserSinkDevice("data/blob.bin", std::ios::binary));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    // A file lies under the root, then the client's name, then the path given. The test makes no
    // data folder itself, so it has to come into being on the way to the written file.
    EXPECT_EQ(slurp(user + "/component/data/blob.bin"), content);
    io::stream<PersistentStorageUserSource> in(
        client.makePersistentStorageUserSourceDevice("data/blob.bin", std::ios::binary));
    std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(back, content);

    auto entries = client.listFolderContents("data", ".*", StorageRoot::User, std::nullopt);
    EXPECT_EQ(entries, (PersistentStorageDeviceClient::Entries{{"blob.bin", false}}));
    client.removeUserFile("data/blob.bin");
    EXPECT_FALSE(std::filesystem::exists(user + "/component/data/blob.bin"));
    // The direct path passes the engine's own error on.
    EXPECT_EQ(errorOf([&] { client.removeUserFile("data/blob.bin"); }),
              user + "/component/data/blob.bin is not a file");
}

// The client is named own, yet the first argument of the special devices, or a trailing folder
// argument, replaces that name. Files are put under other, so each look-up without the override
// must miss them.
TEST_F(InProcess, SpecialDevicesAndFolderOverridesNameTheCallersFolder) {
    PersistentStorageDeviceClient client("own", *directory);
    {
        io::stream<PersistentStorageUserSink> out(
            client.makePersistentStorageUserSinkSpecialDevice("other", "note.txt", std::ios::out));
        out << "elsewhere";
    }
    EXPECT_EQ(slurp(user + "/other/note.txt"), "elsewhere");
    std::filesystem::create_directories(factory + "/other");
    { std::ofstream(factory + "/other/f.txt") << "factory"; }
    auto source = client.makePersistentStorageFactorySourceSpecialDevice("other", "f.txt", std::ios::in);
    EXPECT_TRUE(source.is_open());
    // Without the override the path leads to the own folder, where there is no f.txt. The result
    // is a closed device, not an exception.
    EXPECT_FALSE(client.makePersistentStorageFactorySourceDevice("f.txt", std::ios::in).is_open());

    // A whole second, so the round trip through the file's time stamp does not depend on how
    // finely fractions are kept.
    const boost::posix_time::ptime noon(boost::gregorian::date(2026, 1, 1), boost::posix_time::hours(12));
    {
        io::stream<PersistentStorageUserSink> out(client.makePersistentStorageUserSinkDevice("t.txt", std::ios::out));
        out << "t";
    }
    client.setUserLastModified("t.txt", noon);
    EXPECT_EQ(client.getUserLastModified("t.txt"), noon);
    EXPECT_EQ(client.getUserLastModified("note.txt", "other"),
              client.getUserLastModified("note.txt", "other"));  // found only under the override
    // Unlike opening a missing source, asking for the time of a missing file raises an error.
    // errorOf gives "no error" when the call goes through, as the last check here expects.
    EXPECT_NE(errorOf([&] { client.getUserLastModified("note.txt"); }), "no error");
    EXPECT_NE(errorOf([&] { client.getFactoryLastModified("f.txt"); }), "no error");
    EXPECT_EQ(errorOf([&] { client.getFactoryLastModified("f.txt", "other"); }), "no error");
}

TEST_F(InProcess, SharedStreamTokensFollowTheRootAndTheReservation) {
    PersistentStorageDeviceClient client("shared", *directory);
    std::filesystem::create_directories(factory + "/shared");
    { std::ofstream(factory + "/shared/ro.txt") << "read only"; }
    const auto factoryStream = client.reserveSharedStream("ro.txt", StorageRoot::Factory, std::nullopt);
    // The test never creates rw.txt; a name is reserved first, and the content arrives later
    // through the devices opened on the reservation.
    const auto userStream = client.reserveSharedStream("rw.txt", StorageRoot::User, std::nullopt);
    const auto text = to_string(factoryStream);

    // which() is the position of the held alternative in the token variant: 1 for the factory
    // stream, which the next checks show to lack write permission, and 0 for the user stream,
    // which is both read and written below.
    EXPECT_EQ(client.getSharedStreamToken(factoryStream).which(), 1);
    EXPECT_EQ(client.getSharedStreamToken(userStream).which(), 0);
    EXPECT_EQ(errorOf([&] { client.makePersistentStorageReadWriteDevice(factoryStream, std::ios::in); }),
              "missing write permission on shared stream:" + text);
    EXPECT_EQ(errorOf([&] { client.makePersistentStorageWriteOnlyDevice(factoryStream, std::ios::out); }),
              "missing write permission on shared stream:" + text);
    io::stream<ReadOnlySharedStream> ro(client.makePersistentStorageReadOnlyDevice(factoryStream, std::ios::in));
    std::string line;
    std::getline(ro, line);
    EXPECT_EQ(line, "read only");

    {
        // Only trunc and binary are passed, as the read-write device adds in and out itself. The
        // block closes the stream, so "both ways" has been written out before the next device
        // appends to the same file.
        io::stream<ReadWriteSharedStream> rw(
            client.makePersistentStorageReadWriteDevice(userStream, std::ios::trunc | std::ios::binary));
        rw << "both ways";
    }
    {
        io::stream<WriteOnlySharedStream> wo(client.makePersistentStorageWriteOnlyDevice(userStream, std::ios::app));
        wo << "!";
    }
    EXPECT_EQ(slurp(user + "/shared/rw.txt"), "both ways!");

    client.freeSharedStream(userStream);
    EXPECT_EQ(errorOf([&] { client.getSharedStreamToken(userStream); }), "Invalid shared token access");
    // An id that was never reserved gives the same error as one that has been freed, so callers
    // cannot tell the two apart by the text.
    EXPECT_EQ(errorOf([&] { client.makePersistentStorageReadOnlyDevice(uuid{{5}}, std::ios::in); }),
              "Invalid shared token access");
}

TEST_F(InProcess, CustomRootsAndFoldersThroughTheClient) {
    PersistentStorageDeviceClient client("c", *directory);
    const std::string custom = dir / "custom";
    std::filesystem::create_directories(custom);
    // Each char of the path is widened to one UTF-16 unit, which is right as long as the temporary
    // path is plain ASCII.
    const auto root =
        client.addCustomRootFolder(fl::filesystem::basic_path(std::u16string(custom.begin(), custom.end())));
    EXPECT_FALSE(root.is_nil());
    {
        io::stream<PersistentStorageUserSink> out(client.makePersistentStorageUserSinkDevice("sub/x", std::ios::out));
        out << "x";
    }
    // The folder still holds the file x, so this also shows that a folder need not be empty to be
    // removed.
    client.removeUserFolder("sub");
    EXPECT_FALSE(std::filesystem::exists(user + "/c/sub"));
    client.removeCustomRootFolder(root);
}

TEST(ServiceWithoutProxy, AClientOnItsNodeFallsBackToMessages) {
    for (bool emptyAccessor : {false, true}) {
        SCOPED_TRACE(emptyAccessor ? "an accessor without a proxy" : "no accessor");
        // Service and client are made anew in each pass, so both passes count from a single
        // request with the id 1.
        ScriptedService service(REGISTRY_SERVICE_PLUGIN, emptyAccessor);
        // Alternative 0 is the request to open a file stream. It is answered with its own request
        // id and a non-nil stream id; for other requests the response list is empty.
        service.answer([](const std::vector<wire::RequestItem>& items) {
            if (items.at(0).idx() != 0) return ScriptedService::encode(std::vector<wire::ResponseItem>{});
            rs::OpenFileStreamResponse r;
            r.requestId = items.at(0).get_OpenFileStream().requestId;
            r.streamId = wire::toWire(uuid{{3}});
            wire::ResponseItem answer;
            answer.set_OpenFileStreamResponse(r);
            return ScriptedService::encode(std::vector<wire::ResponseItem>{answer});
        });
        PersistentStorageDeviceClient client("viaMessages", *service.directory);
        // The mode asks for in, but a sink drops it and forces out, so the request is expected to
        // carry out and binary.
        auto sink = client.makePersistentStorageUserSinkDevice("a", std::ios::in | std::ios::binary);
        EXPECT_TRUE(sink.is_open());
        auto requests = service.requests(1);
        // An assertion that ends the test, because the next line indexes the first element.
        ASSERT_EQ(requests.size(), 1u);
        const auto& open = requests[0].get_OpenFileStream();
        EXPECT_EQ(open.folder, "viaMessages");
        EXPECT_EQ(open.path, "a");
        EXPECT_EQ(open.requestId, 1);
        EXPECT_EQ(open.openMode, wire::toWireOpenMode(std::ios::out | std::ios::binary));
    }
}

// Only the directory plug-in is set up here, so the storage service cannot be found. The error
// comes out of the constructor itself, before any device is asked for.
TEST(ServiceWithoutProxy, ALookUpThatFindsNothingLeavesTheConstructor) {
    core::container::ServiceContainer container;
    core::container::PluginService directoryService(container, REGISTRY_SERVICE_PLUGIN);
    directoryService.setup();
    directory::DirectoryServiceClient directory(*directoryService.context());
    EXPECT_EQ(errorOf([&] { PersistentStorageDeviceClient("x", directory); }),
              "No instance of service persistentstorage");
}

}  // namespace
}  // namespace agent::persistentstorage::test
