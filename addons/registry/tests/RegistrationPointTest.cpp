/*
 * Drives the registration point with enabled and updated callbacks and checks which
 * re-registrations it requests and what it logs. core() stores an add-on's record in the registry,
 * and a callback then supplies extension metadata whose identifier leads the point to that record
 * through its cache. Two recording initializers, one for products and one for support packages,
 * show where each request went. Callbacks arrive either through the framework, on its own thread,
 * so that tests must wait before asserting, or by calling point_ directly.
 */
#include "addons/registry/QvAddOnsRegistrationPoint.h"

#include <atomic>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "RegistryTestSupport.h"
#include "addons/registry/AddOnsRegistryUtils.h"

using addons::AddOnManagementMetadata;
using addons::registry::ProductsAndSupportPackagesInitializerInterface;
using addons::registry::QvAddOnsRegistrationPoint;
using addons::test::upath;
using foundation::json::Value;
using regfwkdatastructures::ResourceInformation;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Channel name used to pick out the point's log records. It is spelled "QV" where the class has
// "Qv", so it cannot be replaced by the class name.
const char* const kPoint = "addons::registry::QVAddOnsRegistrationPoint";

// Records the single-item calls the point makes.
class RecordingInitializer : public ProductsAndSupportPackagesInitializerInterface {
public:
    void addInstalledQvAddOnsToRegFwk() const override {}
    void initializeAsynchronously() override {}
    void addAddOnToRegFwk(const fl::ustring& id, const fl::ustring& version) override {
        // Calls can come from the framework's thread or from several test threads at once.
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("add " + fl::i18n::ustring_to_utf8(id) + " " + fl::i18n::ustring_to_utf8(version));
    }
    void removeAddOnFromRegFwk(const fl::ustring& id, const fl::ustring& version) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back("remove " + fl::i18n::ustring_to_utf8(id) + " " + fl::i18n::ustring_to_utf8(version));
    }
    void validateQVAddOnsInRegFwkCache() const override {}
    void shutdown() override {}
    void performRegistration() override {}
    std::mutex mutex;
    // Guarded by mutex while callbacks run. Tests read it without the lock, after waiting for the
    // callbacks or joining the threads.
    std::vector<std::string> calls;
};

class RegistrationPoint : public addons::test::RegistryWorld {
protected:
    RegistrationPoint() { handles_ = fw_->registerRegistrationPoint({{"qv.addons", 2}}, &point_); }
    // The framework was given a plain pointer to point_, so the registration is released before
    // the members are destroyed.
    ~RegistrationPoint() override { handles_.clear(); }

    void core(const std::string& id, const std::string& type, bool extension) {
        AddOnManagementMetadata r(upath("/" + id), id, "1.5");
        // The date must be set: a form with an empty date cannot be read back into a record.
        r.setAddOnType(type).setInstalledDate(1).setHasExtensionMetadata(extension);
        addons::registry::utils::addResourceMetadata(upath("/" + id), r.toJson(), regfwkdatastructures::Enabled);
    }
    // Enables the extension folder of id through the framework, which calls
    // the point on its own thread.
    void enable(const std::string& folder) {
        fw_->enableResources({upath(folder)});
        fw_->waitForCallbacks();
    }
    // Counts by the start of the message, as its ending varies. The count covers the whole test so
    // far, not just the last callback.
    std::size_t primings() const {
        std::size_t n = 0;
        for (const auto& t : texts(kPoint, 0x4)) n += t.rfind("Primed addons_core cache with ", 0) == 0;
        return n;
    }

    // Declared before point_, whose constructor receives both initializers; members are
    // initialised in declaration order.
    std::shared_ptr<RecordingInitializer> products_ = std::make_shared<RecordingInitializer>();
    std::shared_ptr<RecordingInitializer> supportPackages_ = std::make_shared<RecordingInitializer>();
    QvAddOnsRegistrationPoint point_{products_, supportPackages_};
    epfwk::RegistrationHandles handles_;
};

TEST_F(RegistrationPoint, SupportPackageWithoutExtensionMetadataIsRemovedAndAddedAndTheCacheDropped) {
    core("SP1", "support_package", false);
    const std::string folder = extensionFolder("sp1", R"~({"identifier": "SP1"})~");
    enable(folder);
    // The type "support_package" selects this initializer. The version 1.5 can only come from the
    // core record, since the extension metadata holds just the identifier.
    EXPECT_THAT(supportPackages_->calls, ElementsAre("remove SP1 1.5", "add SP1 1.5"));
    EXPECT_TRUE(products_->calls.empty());
    EXPECT_EQ(primings(), 1u);
    enable(folder);  // the next callback primes the cache again
    EXPECT_EQ(primings(), 2u);
}

// Two separate reasons to do nothing: AB's record is flagged as having extension metadata, while
// CD's is not but its folder holds its own resources/tvpackage.json.
TEST_F(RegistrationPoint, ProductWithExtensionMetadataOrOwnCoreFileIsLeftAlone) {
    core("AB", "product", true);
    enable(extensionFolder("ab", R"~({"identifier": "AB"})~"));
    core("CD", "product", false);
    const std::string cd = extensionFolder("cd", R"~({"identifier": "CD"})~");
    // Has to be in place before the folder is enabled, because the callback runs during that call
    // and the wait after it.
    vy::testing::writeFile(cd + "/resources/tvpackage.json", "{}");
    enable(cd);
    EXPECT_TRUE(products_->calls.empty());
    EXPECT_THAT(texts(kPoint, 0x4), testing::Contains("Found extension metadata for qv add-on AB"));
    // Proves that CD's callback did run, so the empty call list is not due to a callback that
    // never came.
    EXPECT_THAT(texts(kPoint, 0x4), testing::Contains("Processing enabled state for add-on: CD"));
}

TEST_F(RegistrationPoint, UnknownIdentifierPrimesOnceMoreAndNothingElse) {
    core("AB", "product", false);
    enable(extensionFolder("zz", R"~({"identifier": "ZZ"})~"));
    // The first priming serves the lookup, the second follows the miss; after that the point gives
    // up.
    EXPECT_EQ(primings(), 2u);
    EXPECT_TRUE(products_->calls.empty());
}

// Three unusable inputs: metadata that is an array, no metadata, and an object without an
// identifier. Each leaves exactly one log record.
TEST_F(RegistrationPoint, MetadataThatCannotBeUsedIsLogged) {
    const ResourceInformation array{
        u"/arr", regfwkdatastructures::Enabled, {{"qv.addons", Value(foundation::json::Array{})}}};
    point_.enabled(array);
    point_.enabled(ResourceInformation{u"/none", regfwkdatastructures::Enabled, {}});
    foundation::json::Object noId{{"name", Value("x")}};
    point_.enabled(ResourceInformation{u"/noid", regfwkdatastructures::Enabled, {{"qv.addons", Value(noId)}}});
    EXPECT_THAT(texts(kPoint, 0x4),
                ElementsAre("Resource metadata is not a JSON object for resource at path: /arr",
                            "No resource metadata found for resource at path: /none",
                            "Skipping add-on without identifier in extension metadata: {\"name\":\"x\"}"));
    // The same array that enabled() merely logs makes updated() throw.
    EXPECT_THROW(point_.updated(array), std::runtime_error);
}

TEST_F(RegistrationPoint, UpdatedLogsTheExtensionMetadata) {
    const std::string folder = extensionFolder("up", R"~({"identifier": "UP"})~");
    fw_->notifyUpdated(upath(folder));
    fw_->waitForCallbacks();
    EXPECT_THAT(texts(kPoint, 0x4), testing::Contains("Processing updated state for add-on: {\"identifier\":\"UP\"}"));
}

TEST_F(RegistrationPoint, UpdatedWithoutMetadataWritesOneRecordAndReadsNothing) {
    point_.updated(ResourceInformation{u"/empty", regfwkdatastructures::Enabled, {}});
    // The exact match also rules out a priming message, so the cache was not filled.
    EXPECT_THAT(texts(kPoint, 0x4), ElementsAre("No resource metadata found for updated resource at path: /empty"));
}

TEST_F(RegistrationPoint, NullInitializersAreRefused) {
    // Wrapped in a lambda because ThrowsMessage must invoke the code itself to catch the
    // exception.
    EXPECT_THAT([&] { QvAddOnsRegistrationPoint(nullptr, supportPackages_); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("Initializers cannot be null")));
    EXPECT_THROW(QvAddOnsRegistrationPoint(products_, nullptr), std::invalid_argument);
}

TEST_F(RegistrationPoint, ConcurrentCallbacksKeepTheCacheConsistent) {
    // Odd numbers are products, even ones support packages, and P4 to P7 have extension metadata.
    // That leaves P0 to P3 to be re-registered, two for each initializer.
    for (int i = 0; i < 8; ++i) core("P" + std::to_string(i), i % 2 ? "product" : "support_package", i >= 4);
    std::vector<ResourceInformation> resources;
    for (int i = 0; i < 8; ++i)
        resources.push_back(
            {fl::i18n::utf8_to_ustring(dir_ / "none"),
             regfwkdatastructures::Enabled,
             {{"qv.addons", Value(foundation::json::Object{{"identifier", Value("P" + std::to_string(i))}})}}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at a different resource and wraps around: thread 3 goes P3 to P7,
            // P0 to P2, then P3 and P4 again. Every resource is enabled ten times in total.
            for (int round = 0; round < 10; ++round) point_.enabled(resources[(t + round) % 8]);
        });
    for (auto& th : threads) th.join();
    EXPECT_TRUE(texts(kPoint, 0x10).empty());
    // Only the four records without extension metadata are ever re-registered.
    std::set<std::string> touched;
    // Takes the two characters after the first space, "P0" from "remove P0 1.5", which works
    // because these identifiers are two characters long. A set is used since repeats and order
    // depend on thread timing.
    for (auto* init : {products_.get(), supportPackages_.get()})
        for (const auto& c : init->calls) touched.insert(c.substr(c.find(' ') + 1, 2));
    EXPECT_EQ(touched, (std::set<std::string>{"P0", "P1", "P2", "P3"}));
}

}  // namespace
