/*
 * Checks how the products a remote host supports are matched against the add-ons already
 * registered. The fixture fills a catalog from feature names to base codes and puts four records
 * into the framework; a run then passes a list of features and the test compares the framework's
 * content, calls and log with it. The last test replaces the fixed list with the real
 * implementation, which reads the features from registered extension metadata.
 */
#include "addons/registry/RemoteProductsRegistration.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "addons/AddOnManagementMetadata.h"
#include "productdata/ProductCatalog.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Not among the channels the base fixture opens, so this fixture sets and restores its level mask
// itself.
const char* const kChannel = "addons::registry::remote";

// Answers with a list given by the test, so that the matching can be checked apart from how the
// supported features are found.
class FixedSupport : public addons::registry::RemoteProductsRegistration {
public:
    explicit FixedSupport(std::vector<std::string> features) : features_(std::move(features)) {}
    std::vector<std::string> getSupportedProducts() override { return features_; }

private:
    std::vector<std::string> features_;
};

class RemoteRegistration : public addons::test::RegistryWorld {
protected:
    // The records differ in one respect each: AB is a product in the catalog, CD a product missing
    // from it, EF has its type written with a capital letter, and SP is no product. XX is in the
    // catalog but has no record.
    RemoteRegistration() {
        foundation::log::setLevelMask(kChannel, 0x4);
        productdata::setCatalog({{"Feature_AB", "AB"}, {"Feature_XX", "XX"}, {"Feature_EF", "EF"}});
        put("AB", "product", true);
        put("CD", "product", true);
        put("EF", "Product", true);
        put("SP", "support_package", true);
        // The setup itself goes through addResourceMetadata, so its calls have to be dropped
        // before a test counts those of the run.
        fw_->clearCalls();
    }
    ~RemoteRegistration() override {
        productdata::setCatalog({});
        foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask);
    }
    // Records start out Disabled, and the tests pass true for canUninstall. A record that is later
    // Enabled with that flag false must therefore have been registered anew.
    void put(const std::string& id, const std::string& type, bool canUninstall) {
        addons::AddOnManagementMetadata record(addons::test::upath(id), id, "1");
        record.setName(id).setAddOnType(type).setInstalledDate(1).setCanUninstall(canUninstall);
        fw_->addResourceMetadata(addons::test::upath(id), record.toJson(), regfwkdatastructures::Disabled);
    }
    // Maps each identifier to its state and its can-uninstall flag, read from the framework itself
    // and not through the registry.
    std::map<std::string, std::pair<regfwkdatastructures::ResourceState, bool>> registered() const {
        std::map<std::string, std::pair<regfwkdatastructures::ResourceState, bool>> out;
        for (const auto& r :
             fw_->getResourcesInformation(regfwkdatastructures::ResourceSpecification{"addons_core", 1})) {
            if (r.metadata.empty()) continue;  // the supported-products folder
            addons::AddOnManagementMetadata record(r.metadata.front().value.getObject());
            out[record.getIdentifier()] = {r.state, record.getCanUninstall()};
        }
        return out;
    }
    void run(std::vector<std::string> features) {
        addons::registry::remote::registerUsableProducts(std::make_shared<FixedSupport>(std::move(features)));
    }
};

TEST_F(RemoteRegistration, UsableProductsComeBackEnabledOthersGoAndNonProductsStay) {
    // AB is unregistered and added again, CD is unregistered for good, XX has no record to act on,
    // and EF is skipped although its feature is supported.
    run({"Feature_AB", "Feature_XX", "Feature_EF"});
    const auto now = registered();
    ASSERT_EQ(now.count("AB"), 1u);
    EXPECT_EQ(now.at("AB").first, regfwkdatastructures::Enabled);
    EXPECT_FALSE(now.at("AB").second);
    EXPECT_EQ(now.count("CD"), 0u);
    EXPECT_EQ(now.count("EF"), 1u);  // its type is not exactly "product"
    EXPECT_EQ(now.count("SP"), 1u);
    EXPECT_THAT(callsOf("unregisterAddOnWithNoResourcesFolder"), ElementsAre("AB", "CD"));
    EXPECT_THAT(callsOf("addResourceMetadata"), ElementsAre("AB"));
    // The count of 4 includes the two add-ons that are then skipped, and the records follow the
    // order in which the framework lists the add-ons.
    EXPECT_THAT(texts(kChannel, 0x4),
                ElementsAre("Number of Add-Ons 4", "Re-Registering Product with baseCode AB",
                            "Unregistering Product with baseCode CD", "Add-On type is not product, so skipping Product",
                            "Add-On type is not product, so skipping support_package"));
}

TEST_F(RemoteRegistration, AnEmptySupportedListUnregistersEveryProduct) {
    // An empty list means that no product is usable, not that there is nothing to do: AB and CD
    // both go, while the support package stays.
    run({});
    const auto now = registered();
    EXPECT_EQ(now.count("AB") + now.count("CD"), 0u);
    EXPECT_EQ(now.count("SP"), 1u);
}

TEST_F(RemoteRegistration, FailuresReachTheHost) {
    // A feature missing from the catalog is an error and is not skipped; the std::out_of_range
    // passes through to the caller.
    EXPECT_THROW(run({"Unknown_Feature"}), std::out_of_range);
    registration_.Unregister();
    EXPECT_THAT([&] { run({}); }, testing::ThrowsMessage<std::runtime_error>(testing::StrEq(
                                      "Unable to retrieve ExtensionPointsFramework service object for user-eventmgr")));
}

TEST_F(RemoteRegistration, TheImplementationAsksTheSupportedProducts) {
    const std::string folder = dir_ / "support";
    std::filesystem::create_directories(folder + "/resources");
    // The feature name is a key of the "partial" object, while "full" is an empty array, so the
    // expected list of one feature comes from "partial" alone.
    vy::testing::writeFile(folder + "/resources/extensions.json",
                           R"({"trelvo.remote.supportedProducts": {"partial": {"Feature_AB": 1}, "full": []}})");
    fw_->registerResources({addons::test::upath(folder)});
    auto registration = std::make_shared<addons::registry::RemoteProductsRegistrationImpl>(
        std::make_shared<connector::worker::WorkerService>());
    EXPECT_THAT(registration->getSupportedProducts(), ElementsAre("Feature_AB"));
    addons::registry::remote::registerUsableProducts(registration);
    EXPECT_EQ(registered().count("AB"), 1u);
    // With Feature_AB as the only supported feature, AB is registered again and CD goes, just as
    // with a fixed list.
    EXPECT_EQ(registered().count("CD"), 0u);
}

}  // namespace
