/*
 * Runs the downloader against a local stub server and checks three things after a download: the
 * files in the destination folder, the requests the stub saw and the messages logged. The fixture
 * starts a fresh service framework for each test and registers a configured HTTP client in it,
 * which the downloader needs to find. A test then creates the destination folder, sets routes on
 * the stub and downloads on a separate thread. Failures are expected to show in the log, while an
 * older file stays unchanged and no partial one remains.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "addons/registry/Downloader.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "foundation/log/DiagnosticLogger.h"
#include "vy/testing/DdiStub.h"
#include "vy/testing/TempDir.h"

namespace {

using addons::registry::Downloader;
using fl::filesystem::upath;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vy::testing::DdiRoute;

const char* kChannel = "addons::registry::Downloader";

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as empty text, so
// compare with non-empty content to prove that it exists.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

upath asPath(const std::string& text) { return upath(fl::i18n::utf8_to_ustring(text)); }

// The HTTP client holder keeps a thread's first service; each test's
// downloads run on a thread of their own so they see this test's client.
void onOwnThread(const std::function<void()>& f) { std::thread(f).join(); }

class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        // The mask is set for the downloader's channel so that the messages the tests look for
        // reach the capture sink.
        foundation::log::setLevelMask(kChannel, 4 | 16 | 512);
        foundation::cppmicroservices::startFramework();
        auto client = foundation::httpclient_core::makeCurlHttpClient();
        foundation::httpclient_core::ClientConfiguration configuration;
        configuration.setCertificateFile(stub_.caFile());
        // The client is given the stub's CA file before it is registered, so whoever looks up the
        // service gets it already configured.
        client->setClientConfiguration(configuration);
        foundation::cppmicroservices::getFramework()
            .GetBundleContext()
            .RegisterService<foundation::httpclient_core::HttpClient>(client);
        // Bytes no text route could carry: NUL, CR LF, high bytes.
        for (int i = 0; i < 70000; ++i) artifact_ += static_cast<char>((i * 131) % 256);
        // The artifact sits beside the destination folder, not in it, so it never appears in
        // folderEntries.
        vy::testing::writeFile(dir_ / "artifact.bin", artifact_);
    }
    // Stopping the framework after each test keeps one test's client service from serving the
    // next.
    void TearDown() override { foundation::cppmicroservices::stopFramework(); }

    void download(const std::string& path, const std::string& file) {
        // Capturing by reference works because the helper joins the thread before it returns, so
        // the arguments outlive it.
        onOwnThread([&] { Downloader::downloadFromURL(stub_.origin() + path, asPath(folder() + "/" + file)); });
    }
    std::string folder() const { return dir_ / "out"; }
    // Everything in the destination folder, to show no partial file stayed.
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        // The iterator throws when the folder does not exist, so a test must call makeFolder
        // before listing it.
        for (const auto& e : std::filesystem::directory_iterator(folder())) names.push_back(e.path().filename());
        // Directory order is unspecified; sorting lets the tests compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::size_t requestsFor(const std::string& path) const {
        std::size_t n = 0;
        // The comparison adds 1 for a matching path and 0 otherwise.
        for (const auto& r : stub_.requests()) n += r.path == path;
        return n;
    }

    vy::testing::DdiStub stub_;
    vy::testing::TempDir dir_;
    // SetUp fills this with 70000 bytes. The factor 131 is odd, so the first 256 bytes take every
    // byte value once and the pattern then repeats.
    std::string artifact_;
    foundation::log::CaptureSink sink_;
    void makeFolder() { std::filesystem::create_directories(folder()); }
};

TEST_F(Downloads, ABodyOf200ReplacesTheDestinationByteForByte) {
    makeFolder();
    // The old file has 200000 bytes and the new body 70000, so overwriting in place without
    // truncation would leave a tail that the comparison catches.
    vy::testing::writeFile(folder() + "/a.zip", std::string(200000, 'o'));  // longer than the new body
    stub_.setRoute("GET", "/files/a.zip", DdiRoute::fromFile(dir_ / "artifact.bin"));
    download("/files/a.zip", "a.zip");
    EXPECT_EQ(slurp(folder() + "/a.zip"), artifact_);
    EXPECT_THAT(folderEntries(), ElementsAre("a.zip"));
    auto seen = stub_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
    // A successful download logs this one line and nothing else.
    EXPECT_THAT(sink_.texts(kChannel), ElementsAre("Downloading file from URL " + stub_.origin() + "/files/a.zip"));
}

TEST_F(Downloads, AnErrorAnswerIsLoggedWithItsBodyAndNeverReachesTheDisk) {
    makeFolder();
    vy::testing::writeFile(folder() + "/a.zip", "older");
    stub_.setRoute("GET", "/files/a.zip", {404, "no such add-on"});
    download("/files/a.zip", "a.zip");
    download("/files/new.zip", "new.zip");  // unrouted: the stub's 404 "not found"
    // The error body goes to the log, not to the file, so the older content must still be there.
    EXPECT_EQ(slurp(folder() + "/a.zip"), "older");
    // The second download had no older file; its absence here shows that a failed download creates
    // none.
    EXPECT_THAT(folderEntries(), ElementsAre("a.zip"));
    EXPECT_EQ(requestsFor("/files/a.zip"), 1u);  // a 404 is not retried
    auto texts = sink_.texts(kChannel);
    EXPECT_THAT(texts, ::testing::Contains("Download failed: 404 : no such add-on"));
    EXPECT_THAT(texts, ::testing::Contains("Download failed: 404 : not found"));
}

TEST_F(Downloads, ConnectionFailuresAnd5xxAreRetriedFiveTimes) {
    makeFolder();
    vy::testing::writeFile(folder() + "/a.zip", "older");
    stub_.setRoute("GET", "/files/twice.zip", DdiRoute::failingFirst(2, DdiRoute::fromFile(dir_ / "artifact.bin")));
    download("/files/twice.zip", "twice.zip");
    // Two failed answers and then the artifact make three requests.
    EXPECT_EQ(requestsFor("/files/twice.zip"), 3u);
    EXPECT_EQ(slurp(folder() + "/twice.zip"), artifact_);

    // A hundred failures are far more than the six attempts allowed, so the 200 answer is never
    // reached.
    stub_.setRoute("GET", "/files/always.zip", DdiRoute::failingFirst(100, {200, "never"}));
    download("/files/always.zip", "a.zip");
    EXPECT_EQ(requestsFor("/files/always.zip"), 6u);  // the first and five retries
    // Once the retries are used up, the last 5xx answer is reported in the same form as a 404.
    EXPECT_THAT(sink_.texts(kChannel), ::testing::Contains("Download failed: 500 : try again"));
    EXPECT_EQ(slurp(folder() + "/a.zip"), "older");
    EXPECT_THAT(folderEntries(), ElementsAre("a.zip", "twice.zip"));
}

TEST_F(Downloads, ACutOrShortBodyLeavesNoFileAndTheOlderOneAsItWas) {
    struct Case {
        const char* what;
        DdiRoute route;
    };
    const Case cases[] = {
        {"dropped", DdiRoute::dropped()},
        {"wrong length", DdiRoute::wrongLength("half a body", 5000)},
    };
    makeFolder();
    vy::testing::writeFile(folder() + "/a.zip", "older");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own path, so its request count starts at zero.
        const std::string path = std::string("/files/") + (c.route.drop ? "drop" : "short") + ".zip";
        stub_.setRoute("GET", path, c.route);
        // Clearing the sink makes the last message checked below belong to this case.
        sink_.clear();
        download(path, "a.zip");
        // An incomplete transfer is retried like a 5xx answer: one attempt and five retries.
        EXPECT_EQ(requestsFor(path), 6u);
        EXPECT_EQ(slurp(folder() + "/a.zip"), "older");
        EXPECT_THAT(folderEntries(), ElementsAre("a.zip"));
        EXPECT_THAT(sink_.texts(kChannel).back(), HasSubstr("Exception caught: "));
    }
}

TEST_F(Downloads, ASlowBodyArrivesWhole) {
    makeFolder();
    stub_.setRoute("GET", "/files/slow.zip", DdiRoute::slow(std::string(4000, 's') + "end", 40));
    // The distinct ending would be missing if the download stopped before the last part.
    download("/files/slow.zip", "slow.zip");
    EXPECT_EQ(slurp(folder() + "/slow.zip"), std::string(4000, 's') + "end");
}

TEST_F(Downloads, ABodyPastTheLimitsIsCutAndLeavesNoFile) {
    using std::chrono::seconds;
    // The limits are static state of the downloader, so they are saved here and put back at the
    // end for later tests.
    const addons::registry::DownloadLimits defaults = Downloader::getLimits();
    addons::registry::DownloadLimits limits;
    // This is 1048576 bytes, the number that the expected messages quote. The announced body below
    // has one byte more.
    limits.maxBytes = 1 << 20;
    // Together with the next line: a transfer slower than 1024 bytes per second for one second is
    // given up.
    limits.lowSpeedBytesPerSecond = 1024;
    limits.lowSpeedTime = seconds(1);
    struct Case {
        const char* what;
        DdiRoute route;
        const char* caught;
        seconds timeout;
        std::size_t requests;
        // True where the number of attempts depends on timing, so that the count is a lower bound
        // instead of an exact value.
        bool atLeast;
    };
    const Case cases[] = {
        {"endless body", DdiRoute::endless("add-on bytes "), "larger than 1048576 bytes", seconds(60), 1, false},
        {"announced past the maximum",
         {200, std::string((1 << 20) + 1, 'a')},
         "larger than 1048576 bytes",
         seconds(60),
         1,
         false},
        // Only the floor rate ends an attempt before the time-out, so a retry shows it.
        {"under the floor rate", DdiRoute::trickle(50), "Timeout was reached", seconds(4), 2, true},
        // 2.5 KB/s, above the floor, but 3.2 s in all.
        {"past the time-out", DdiRoute::slow(std::string(8000, 's'), 400), "Timeout was reached", seconds(2), 1, false},
    };
    makeFolder();
    vy::testing::writeFile(folder() + "/a.zip", "older");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string path = "/files/bounded" + std::to_string(i) + ".zip";
        stub_.setRoute("GET", path, c.route);
        sink_.clear();
        // Only the time-out differs between cases; the size and speed limits stay the same.
        limits.timeout = c.timeout;
        Downloader::setLimits(limits);
        const auto start = std::chrono::steady_clock::now();
        download(path, "a.zip");
        // The bound is the shorter of the time-out and 4 s, plus 2 s of slack. A 60 s time-out
        // therefore gives 6 s, which proves that the size limit ended the download, and a 2 s
        // time-out gives 4 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::min(c.timeout, seconds(4)) + seconds(2));
        if (c.atLeast)
            EXPECT_GE(requestsFor(path), c.requests);
        else
            EXPECT_EQ(requestsFor(path), c.requests);
        EXPECT_EQ(slurp(folder() + "/a.zip"), "older");
        EXPECT_THAT(folderEntries(), ElementsAre("a.zip"));
        ASSERT_FALSE(sink_.texts(kChannel).empty());
        // The text in the message tells the causes apart, so a case cannot pass by failing for a
        // different limit.
        EXPECT_THAT(sink_.texts(kChannel).back(), AllOf(HasSubstr("Exception caught: "), HasSubstr(c.caught)));
    }
    Downloader::setLimits(defaults);
}

TEST_F(Downloads, OnlyWebAddressesAreFetched) {
    makeFolder();
    // The file really exists, so a client that followed the file address would have something to
    // save.
    vy::testing::writeFile(dir_ / "secret", "secret");
    for (const std::string& url : std::vector<std::string>{"file://localhost" + std::string(dir_ / "secret"),
                                                           std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        sink_.clear();
        // This calls the downloader directly because the fixture's helper puts the stub's origin
        // in front of the path.
        onOwnThread([&] { Downloader::downloadFromURL(url, asPath(folder() + "/a.zip")); });
        EXPECT_THAT(sink_.texts(kChannel), ElementsAre(HasSubstr("neither http nor https")));
    }
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(Downloads, WithoutAnHttpClientServiceNothingIsRequested) {
    makeFolder();
    foundation::cppmicroservices::stopFramework();
    // The restarted framework runs without the client that SetUp registered, and it gives TearDown
    // something to stop.
    foundation::cppmicroservices::startFramework();
    download("/files/a.zip", "a.zip");
    EXPECT_THAT(sink_.texts(kChannel), ElementsAre("Exception caught: No HTTP client service"));
    // No request at the stub shows that the missing service is noticed before any network traffic.
    EXPECT_TRUE(stub_.requests().empty());
    EXPECT_TRUE(folderEntries().empty());
}

TEST_F(Downloads, TheMetadataFileNamesTheFileAndItsAddress) {
    makeFolder();
    const std::string artifactUrl = stub_.origin() + "/files/artifact";
    stub_.setRoute("GET", "/files/artifact", DdiRoute::fromFile(dir_ / "artifact.bin"));
    // Publishes a metadata document under its own id and returns its address, so each case below
    // can differ in its child elements alone.
    auto metadata = [&](const std::string& id, const std::string& children) {
        stub_.setRoute("GET", "/addons/" + id + "/metadata.xml", {200, "<addOn>" + children + "</addOn>"});
        return stub_.origin() + "/addons/" + id + "/metadata.xml";
    };
    // Returns just the messages of this one call, since the sink is cleared first.
    auto save = [&](const std::string& url) {
        sink_.clear();
        onOwnThread([&] { Downloader::downloadFromMetadataFileAndSave(url, asPath(folder())); });
        return sink_.texts(kChannel);
    };

    save(metadata("plain", "<name>Signal Tools</name><downloadUrl>" + artifactUrl + "</downloadUrl>"));
    // The name element becomes the file name with ".zip" added, and spaces are kept.
    EXPECT_EQ(slurp(folder() + "/Signal Tools.zip"), artifact_);

    // A served name cannot climb out of the folder.
    save(metadata("climb", "<name>../../escaped</name><downloadUrl>" + artifactUrl + "</downloadUrl>"));
    // The directory parts are dropped: "../../escaped" ends up as "escaped.zip" inside the
    // destination folder.
    EXPECT_EQ(slurp(folder() + "/escaped.zip"), artifact_);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "escaped.zip"));

    // Remembered so that the failing cases below can be shown not to have requested the artifact.
    const std::size_t fetched = requestsFor("/files/artifact");
    EXPECT_THAT(save(metadata("nameless", "<downloadUrl>" + artifactUrl + "</downloadUrl>")),
                ElementsAre("Exception caught: Metadata file does not contain requested element"));
    // A name of ".." has nothing left once directory parts are removed, so it is refused instead
    // of being saved as ".zip".
    EXPECT_THAT(save(metadata("dots", "<name>..</name><downloadUrl>" + artifactUrl + "</downloadUrl>")),
                ElementsAre("Exception caught: File name is empty after normalization"));
    // This address has no route, so the stub's error answer yields no document to read.
    EXPECT_THAT(save(stub_.origin() + "/addons/missing/metadata.xml"), ElementsAre("Exception caught: DocPtr is null"));
    // The scheme rule also applies to an address taken from a metadata file, not just to one
    // passed in directly.
    EXPECT_THAT(save(metadata("local", "<name>local</name><downloadUrl>file:///etc/hostname</downloadUrl>")),
                ElementsAre(HasSubstr("neither http nor https")));
    EXPECT_EQ(requestsFor("/files/artifact"), fetched);
    // Sorting is by character code, so the capital S comes before the small e.
    EXPECT_THAT(folderEntries(), ElementsAre("Signal Tools.zip", "escaped.zip"));
}

}  // namespace
