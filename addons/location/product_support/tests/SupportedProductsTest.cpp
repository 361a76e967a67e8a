/*
 * Tests the gathering of product names against a local extension points framework, published as a
 * service for the length of each test. Resources are real folders with an extensions.json file,
 * and a capture sink shows which failures were logged. The code under test registers its own
 * folder once per process, not once per framework, so what a test sees of that folder can depend
 * on the tests run before it in the same process.
 */
#include "addons/remote/SupportedProducts.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "vy/testing/TempDir.h"

using addons::remote::supportedproducts::getSupportedProducts;
using addons::remote::supportedproducts::SupportLevel;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

const char* const kChannel = "addons::remote::SupportedProducts";

class SupportedProducts : public testing::Test {
protected:
    // The service framework must be running before its bundle context can take the registration.
    // The mask lets through level 0x10 alone, so the notice logged for each resource at 0x4 stays
    // out of the sink.
    SupportedProducts() {
        foundation::cppmicroservices::startFramework();
        registration_ = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), fw_);
        foundation::log::setLevelMask(kChannel, 0x10);
    }
    // Puts the default mask back, since log levels outlive the fixture and would affect later
    // tests.
    ~SupportedProducts() override {
        foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask);
        foundation::cppmicroservices::stopFramework();
    }
    // A registered folder whose resource at the extension point holds content.
    void resource(const std::string& name, const std::string& content) {
        // The name must be new within a test, or the earlier resource's file is overwritten.
        const std::string folder = dir_ / name;
        std::filesystem::create_directories(folder + "/resources");
        // The content is pasted in as raw JSON, so a test can pass an array or an object of the
        // wrong shape.
        vy::testing::writeFile(folder + "/resources/extensions.json",
                               "{\"trelvo.remote.supportedProducts\": " + content + "}");
        fw_->registerResources({fl::filesystem::upath(fl::i18n::utf8_to_ustring(folder))});
    }
    std::vector<std::string> caught() const {
        std::vector<std::string> out;
        for (const auto& r : sink_.records())
            if (r.channel == kChannel && r.level == 0x10) out.push_back(r.text);
        return out;
    }

    // Must stay declared before install_, whose value is built from it: members are initialised in
    // order of declaration.
    vy::testing::TempDir dir_{"supported"};
    vy::testing::ScopedEnv install_{"FL_INSTALL_PATH", dir_ / "install"};
    std::shared_ptr<epfwk::LocalExtensionPointsFramework> fw_ = epfwk::makeExtensionPointsFramework();
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration_;
    foundation::log::CaptureSink sink_;
};

TEST_F(SupportedProducts, PartialNamesInByteOrderThenFullNamesResourceByResource) {
    EXPECT_THAT(getSupportedProducts(SupportLevel::AllResources), IsEmpty());
    resource("r1", R"({"partial": {"b": 1, "a": {}}, "full": ["c", "d"]})");
    resource("r2", R"({"partial": {}, "full": ["a"]})");
    // The second "a" comes from r2 and shows that duplicates are kept; "b" was written before "a"
    // in r1 but comes after it.
    EXPECT_THAT(getSupportedProducts(SupportLevel::AllResources), ElementsAre("a", "b", "c", "d", "a"));
    // Stops after the partial names of r1, so neither its full list nor r2 adds anything.
    EXPECT_THAT(getSupportedProducts(SupportLevel::FirstPartialOnly), ElementsAre("a", "b"));
    EXPECT_THAT(caught(), IsEmpty());
}

TEST_F(SupportedProducts, AResourceThatCannotBeReadIsLoggedAndTheNextOneStillCounts) {
    const struct {
        const char* content;
        std::vector<std::string> names;
        // One record for each part that fails, so a resource whose partial and full are both
        // unreadable gives two.
        std::size_t records;
    } cases[] = {
        {R"({"partial": {"a": 1}})", {"a", "z"}, 1},                      // no "full"
        {R"({"full": ["x"]})", {"x", "z"}, 1},                            // no "partial"
        {R"({"partial": ["p"], "full": "x"})", {"z"}, 2},                 // neither of its kind
        {R"({"partial": {}, "full": ["y", 3, "lost"]})", {"y", "z"}, 1},  // a non-text stops its list
        {R"([1, 2])", {"z"}, 2},                                          // not an object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // A new framework for each case, so resources of earlier cases are not returned again. The
        // old service is withdrawn before the new one is published, which leaves the lookup a
        // single candidate.
        fw_ = epfwk::makeExtensionPointsFramework();
        registration_.Unregister();
        registration_ = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), fw_);
        // The pointer difference is the index of the case and keeps folder names apart, such as
        // case-0-a and case-0-b. The second resource is sound, and its "z" proves that gathering
        // went on.
        resource(std::string("case-") + std::to_string(&c - cases) + "-a", c.content);
        resource(std::string("case-") + std::to_string(&c - cases) + "-b", R"({"partial": {}, "full": ["z"]})");
        sink_.clear();
        EXPECT_EQ(getSupportedProducts(SupportLevel::AllResources), c.names);
        EXPECT_EQ(caught().size(), c.records);
        for (const auto& text : caught()) EXPECT_THAT(text, testing::HasSubstr("invalid conversion"));
    }
}

TEST_F(SupportedProducts, TheProductsFolderIsRegisteredOnceAndEveryCallQueriesAgain) {
    // The same path that the code under test builds below the install folder, which the fixture
    // points into dir_.
    const std::string own = dir_ / "install/toolbox/trelvo/addons_product_support/trelvo";
    std::filesystem::create_directories(own + "/resources");
    vy::testing::writeFile(own + "/resources/extensions.json",
                           R"({"trelvo.remote.supportedProducts": {"partial": {}, "full": ["own"]}})");
    const auto countOf = [&](const std::string& call) {
        const auto calls = fw_->calls();
        return std::count(calls.begin(), calls.end(), call);
    };
    const auto first = getSupportedProducts(SupportLevel::AllResources);
    // Added between the two calls, so it can appear only if the second call asks the framework
    // again.
    resource("later", R"({"partial": {}, "full": ["later"]})");
    const auto second = getSupportedProducts(SupportLevel::AllResources);
    // Not exactly one: an earlier test in the same process may have used up the single
    // registration on its own framework, and then the count here is zero.
    EXPECT_LE(countOf("registerResources " + own), 1);
    EXPECT_EQ(countOf("getResourcesInformation trelvo.remote.supportedProducts/2"), 2);
    EXPECT_THAT(second, testing::Contains("later"));
    // Compared with the first result and not with a fixed number, because "own" is present only if
    // the registration happened in this test.
    EXPECT_EQ(second.size(), first.size() + 1);
}

TEST_F(SupportedProducts, WithoutTheFrameworkTheCallerHearsOfIt) {
    // The throw may come from the lookup during registration or, if that was done earlier, from
    // the one before the query; the message is the same.
    registration_.Unregister();
    EXPECT_THAT([] { getSupportedProducts(SupportLevel::AllResources); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Unable to retrieve ExtensionPointsFramework service object for user-eventmgr")));
}

}  // namespace
