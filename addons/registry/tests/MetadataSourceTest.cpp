/*
 * Tests the life cycle of the background worker that registers add-ons. Startups and shutdowns are
 * counted, the last shutdown stops the worker, and a later startup brings a fresh one. The tests
 * watch this through isArmed, the log channel and the names of the process's live threads, first
 * on local sources and then through the exported functions, which share one source. A last test
 * covers the per-thread holder of the HTTP client.
 */
#include "addonsmetadatasource/AddOnsMetadataSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "RegistryTestSupport.h"
#include "addons/Registry.h"
#include "addons/http_client/AddOnsHttpClient.h"
#include "foundation/usm/scoped_singletons.h"
#include "vy/testing/DdiStub.h"

using addonsmetadatasource::AddOnsMetadataSource;
using testing::HasSubstr;

namespace {

const char* const kChannel = "addons::addonsmetadatasource";

// Lists the process's threads through Linux procfs. The kernel keeps only 15 characters of a
// thread name, which is why the tests look for "AddOnsMetadataS". A thread that ends during the
// walk merely adds an empty name.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

class MetadataSource : public addons::test::RegistryWorld {
protected:
    // Opens the two levels whose texts the tests read; the destructor restores the default mask,
    // because the mask outlives the fixture.
    MetadataSource() { foundation::log::setLevelMask(kChannel, 0x10 | 0x100); }
    ~MetadataSource() override { foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask); }
};

TEST_F(MetadataSource, StartupsAndShutdownsAreCountedAndAFreshWorkerFollowsTheLast) {
    AddOnsMetadataSource source;
    EXPECT_TRUE(source.isArmed());  // before any startup
    source.acquire();
    source.acquire();
    // Two startups are outstanding, so the first shutdown only lowers the count and the second
    // stops the worker.
    source.shutdown();
    EXPECT_TRUE(source.isArmed());
    source.shutdown();
    EXPECT_FALSE(source.isArmed());
    source.registerAddOnsAsynchronously();  // refused, logged, no throw
    EXPECT_THAT(texts(kChannel, 0x10),
                testing::ElementsAre(testing::AllOf(testing::StartsWith("Exception caught: "),
                                                    HasSubstr("OrderedWorkQueue already terminated"))));
    source.shutdown();  // already down: nothing
    // A terminated queue takes no more work, so arming again means a new queue.
    source.acquire();
    EXPECT_TRUE(source.isArmed());
    source.shutdown();
    EXPECT_FALSE(source.isArmed());

    AddOnsMetadataSource never;
    never.shutdown();  // without startup it still stops the worker
    EXPECT_FALSE(never.isArmed());
}

TEST_F(MetadataSource, ManyThreadsDriveOneSourceAndTheLastShutdownStopsIt) {
    AddOnsMetadataSource source;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Each thread pairs its calls, so the count ends at zero after 160 pairs. It may also
            // touch zero in between, stopping and renewing the worker, so isArmed is called there
            // only to add contention and its answer is ignored.
            for (int i = 0; i < 20; ++i) {
                source.acquire();
                (void)source.isArmed();
                source.shutdown();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(source.isArmed());
}

TEST_F(MetadataSource, TheTaskRegistersOnTheWorkerAndShutdownStopsTheRegistrysWorkers) {
    // The process context is what lets shutdown reach the registry's workers; the next test leaves
    // it out.
    foundation::usm::ProcessContext context;
    products({{"AB", "1.0", "Product AB"}});
    AddOnsMetadataSource source;
    source.acquire();
    source.registerAddOnsAsynchronously();
    // Registration happens on the worker, so the test waits up to ten seconds for its effect
    // before it looks for the registry instance.
    EXPECT_TRUE(fw_->waitForCalls("addResourceMetadata", 1, std::chrono::seconds(10)));
    ASSERT_NE(addons::Registry::findInstance(), nullptr);
    EXPECT_THAT(threadNames(), testing::Contains("AddOnsMetadataS"));
    source.shutdown();
    // Its own worker and the registry's are joined.
    EXPECT_THAT(threadNames(), testing::Not(testing::Contains("AddOnsMetadataS")));
    EXPECT_THAT(threadNames(), testing::Not(testing::Contains("ProductsInit")));
}

TEST_F(MetadataSource, ShutdownWithoutAProcessContextOnlyWritesTheNotice) {
    AddOnsMetadataSource source;
    source.shutdown();
    EXPECT_THAT(texts(kChannel, 0x100),
                testing::ElementsAre("AddOnsMetadataSource::shutdown() ran without an active Registry context; the "
                                     "product/support-package worker queues were not drained here"));
}

// These functions act on one source that outlives the test; the closing startup leaves it armed.
TEST_F(MetadataSource, ExportedFunctionsDriveTheProcesssSource) {
    EXPECT_TRUE(addonsmetadatasource::isRegistrationWorkerArmed());
    addonsmetadatasource::startup();
    addonsmetadatasource::shutdown();
    EXPECT_FALSE(addonsmetadatasource::isRegistrationWorkerArmed());
    addonsmetadatasource::registerAddOns();  // only logs
    addonsmetadatasource::startup();
    EXPECT_TRUE(addonsmetadatasource::isRegistrationWorkerArmed());
}

TEST(HttpClientHolder, EachThreadKeepsWhatItsFirstLookUpFound) {
    using foundation::httpclient_core::HttpClient;
    foundation::cppmicroservices::startFramework();
    std::shared_ptr<HttpClient> early;
    // The lookup runs on a short-lived thread because the holder is per thread; on the main thread
    // the empty result would belong to that thread. Joining makes the result safe to read here.
    std::thread([&] { early = addons::http_client::AddOnsHttpClient::getInstance(); }).join();
    EXPECT_FALSE(early);
    auto registration = foundation::cppmicroservices::getFramework().GetBundleContext().RegisterService<HttpClient>(
        foundation::httpclient_core::makeCurlHttpClient());
    std::shared_ptr<HttpClient> first, second;
    // A new thread has made no lookup yet, so it sees the service registered meanwhile.
    std::thread([&] {
        first = addons::http_client::AddOnsHttpClient::getInstance();
        second = addons::http_client::AddOnsHttpClient::getInstance();
    }).join();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);

    // The held client is the published one: it reaches a loopback server.
    vy::testing::DdiStub stub;
    stub.setRoute("GET", "/metadata.xml", {200, "<addons/>"});
    foundation::httpclient_core::ClientConfiguration config;
    config.setCertificateFile(stub.caFile());
    first->setClientConfiguration(config);
    foundation::httpclient_core::HttpRequest request(
        foundation::httpclient_core::HttpMethod::GET,
        foundation::httpclient_core::URL::parse(stub.origin() + "/metadata.xml"),
        foundation::httpclient_core::HttpHeaders());
    EXPECT_EQ(first->sendRequest(request).getResponseBodyString(), "<addons/>");
    // The registration is withdrawn while the framework is still running.
    registration.Unregister();
    foundation::cppmicroservices::stopFramework();
}

}  // namespace
