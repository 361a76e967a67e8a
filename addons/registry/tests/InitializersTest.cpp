/*
 * Checks how two initializers, one for products and one for support packages, carry what is
 * installed over into the registration framework as "addons_core" records. The product side also
 * drops stored products that are no longer installed. The asynchronous entry points post to a
 * queue owned by the initializer, so a test must drain that queue before it looks at the result,
 * while the direct calls need no draining. The framework double records calls and can be made to
 * fail, so the tests check both the final records and the steps that led there.
 */
#include "addons/registry/Initializers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "RegistryTestSupport.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/registry/AddOnsRegistryUtils.h"
#include "vy/testing/ProcInfo.h"

using addons::AddOnManagementMetadata;
using addons::registry::ProductsInitializer;
using addons::registry::SupportPackagesInitializer;
using addons::test::upath;
using foundation::json::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::UnorderedElementsAre;

namespace {

class Initializers : public addons::test::RegistryWorld {
protected:
    // The registered "addons_core" records: identifier -> has extension metadata.
    std::map<std::string, bool> registered() const {
        // The map sorts by identifier and holds each one once, so a double registration would not
        // show here; tests that care look at the recorded calls.
        std::map<std::string, bool> out;
        for (const auto& r :
             fw_->getResourcesInformation(regfwkdatastructures::ResourceSpecification{"addons_core", 1}))
            for (const auto& m : r.metadata)
                if (m.name == "addons_core") {
                    AddOnManagementMetadata record(m.value.getObject());
                    out[record.getIdentifier()] = record.getHasExtensionMetadata();
                }
        return out;
    }
    // Waits until the queue has run everything posted before.
    template <class I>
    static void drain(I& initializer) {
        // Posts an empty task and waits for it. This works only because the queue runs its tasks
        // in the order they were posted.
        initializer.ensureQueue()->pushWithFuture([] {}).get();
    }
    void putRecord(const std::string& code, const std::string& type, bool extension) {
        // The code serves as resource path and identifier alike. Version 0.9 and the "stored" name
        // differ from what the tests' installer reports, which lets a test tell a kept record from
        // a rebuilt one.
        AddOnManagementMetadata r(upath(code), code, "0.9");
        r.setAddOnType(type).setInstalledDate(1).setHasExtensionMetadata(extension).setName("stored " + code);
        addons::registry::utils::addResourceMetadata(upath(code), r.toJson(), regfwkdatastructures::Enabled);
    }
};

TEST_F(Initializers, ProductsAreRegisteredEnabledUnderTheirBaseCodesButNeverHX) {
    products({{"AB", "1.0", "Product AB"}, {"CD", "2.0", "Product CD"}, {"HX", "9.0", "Desktop"}});
    ProductsInitializer products;
    products.validateAndRegisterAsync();
    drain(products);
    // HX is installed but skipped by the bulk registration. The false values mean that no
    // extension metadata was found for either product.
    EXPECT_EQ(registered(), (std::map<std::string, bool>{{"AB", false}, {"CD", false}}));
    EXPECT_THAT(callsOf("addResourceMetadata"), ElementsAre("AB", "CD"));
    for (const auto& r : fw_->getResourcesInformation(regfwkdatastructures::ResourceSpecification{"addons_core", 1}))
        EXPECT_EQ(r.state, regfwkdatastructures::Enabled);

    // Asked for by name, HX is accepted; the exclusion applies only to the bulk registration.
    products.addAddOnToRegFwk(u"HX", u"9.0");
    EXPECT_EQ(registered().count("HX"), 1u);
    fw_->clearCalls();
    // The installer has CD as 2.0, not 7.7, so this request must register nothing. The calls were
    // cleared first so that the earlier additions don't count.
    products.addAddOnToRegFwk(u"CD", u"7.7");
    EXPECT_TRUE(callsOf("addResourceMetadata").empty());
}

TEST_F(Initializers, StoredRecordsWithoutExtensionMetadataAreRebuiltThoseWithItKept) {
    products({{"AB", "1.0", "Product AB"}, {"CD", "2.0", "Product CD"}});
    extensionFolder("cd", R"~({"identifier": "CD"})~");
    putRecord("AB", "product", false);
    putRecord("CD", "product", true);
    // Forgets the calls made while the two records were put in place.
    fw_->clearCalls();
    ProductsInitializer products;
    products.addInstalledQvAddOnsToRegFwk();
    // AB has no extension metadata, so its record is removed and built anew. CD is not removed,
    // only added again with the record it had, which is why both turn up among the additions.
    EXPECT_THAT(callsOf("unregisterAddOnWithNoResourcesFolder"), ElementsAre("AB"));
    EXPECT_THAT(callsOf("addResourceMetadata"), ElementsAre("AB", "CD"));
    std::map<std::string, std::string> names;
    for (const auto& r : fw_->getResourcesInformation(regfwkdatastructures::ResourceSpecification{"addons_core", 1}))
        names[AddOnManagementMetadata(r.metadata.at(0).value.getObject()).getIdentifier()] =
            AddOnManagementMetadata(r.metadata.at(0).value.getObject()).getAddOnName();
    EXPECT_EQ(names.at("AB"), "Product AB");  // rebuilt from the installer
    EXPECT_EQ(names.at("CD"), "stored CD");   // registered again as stored
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x4),
                testing::Contains("Product with base code CD has extension metadata"));
}

TEST_F(Initializers, ValidationRemovesProductsNoLongerInstalledOnly) {
    products({{"AB", "1.0", "Product AB"}});
    putRecord("AB", "product", false);
    putRecord("GONE", "product", false);
    // A support package is not the product initializer's business: it is not among the installed
    // products and still has to stay.
    putRecord("SPX", "support_package", false);
    ProductsInitializer products;
    products.validateQVAddOnsInRegFwkCache();
    EXPECT_EQ(registered(), (std::map<std::string, bool>{{"AB", false}, {"SPX", false}}));
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x4),
                testing::Contains("Add-On with identifier: GONE is no longer installed. Removing it from Extensions "
                                  "Framework cache."));
    // No support package is installed here, yet this validation leaves SPX alone, unlike the
    // product side, which removed GONE.
    SupportPackagesInitializer supportPackages;
    supportPackages.validateQVAddOnsInRegFwkCache();
    EXPECT_EQ(registered().count("SPX"), 1u);
}

TEST_F(Initializers, AnInstallerThatCannotBeReadRemovesAndRegistersNothing) {
    putRecord("AB", "product", false);
    fw_->clearCalls();
    // A failed query must not be taken for an empty list of products, because then AB would look
    // uninstalled and be removed.
    install::engine::Engine::failNextQueries(1);
    ProductsInitializer products;
    products.validateAndRegisterAsync();
    drain(products);
    EXPECT_EQ(registered(), (std::map<std::string, bool>{{"AB", false}}));
    EXPECT_TRUE(callsOf("unregisterAddOnWithNoResourcesFolder").empty());
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x10), ElementsAre("Exception caught: installer query failed"));

    // The same for the reader of the support package root: its failure is logged and does not
    // reach the caller.
    SupportPackageRootReader::failNextReads(1);
    SupportPackagesInitializer supportPackages;
    supportPackages.addInstalledQvAddOnsToRegFwk();
    EXPECT_THAT(texts("addons::SupportPackagesInitializer", 0x10),
                ElementsAre("Exception caught: support package root cannot be read"));
}

TEST_F(Initializers, SupportPackagesRegisteredFromInstallerAndExtensionMetadata) {
    supportPackages({{"SP1", "1.0", "Support One"}, {"SP2", "2.0", "Support Two"}});
    // The extension metadata file is what makes SP1 read true below, while SP2, known from the
    // installer alone, reads false.
    extensionFolder("sp1", R"~({"identifier": "SP1", "setup": "setupSP1()"})~");
    SupportPackagesInitializer supportPackages;
    supportPackages.validateAndRegisterAsync();
    drain(supportPackages);
    EXPECT_EQ(registered(), (std::map<std::string, bool>{{"SP1", true}, {"SP2", false}}));
    // The version given matches nothing installed, and the record goes all the same: removal works
    // by identifier.
    supportPackages.removeAddOnFromRegFwk(u"SP2", u"any version");
    EXPECT_EQ(registered().count("SP2"), 0u);
    supportPackages.addAddOnToRegFwk(u"SP2", u"2.0");
    EXPECT_EQ(registered().count("SP2"), 1u);
}

TEST_F(Initializers, FrameworkFailuresAreLoggedAndEarlierWorkStays) {
    products({{"AB", "1.0", "A"}, {"CD", "1.0", "C"}});
    // An array stands where a record object is expected. Both calls below stumble over this
    // resource and log one failed conversion each, before anything is added or removed.
    fw_->putResource({u"/ARR", regfwkdatastructures::Enabled, {{"addons_core", Value(foundation::json::Array{})}}});
    ProductsInitializer products;
    products.addInstalledQvAddOnsToRegFwk();
    products.validateQVAddOnsInRegFwkCache();
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x10),
                ElementsAre(HasSubstr("invalid conversion"), HasSubstr("invalid conversion")));
    EXPECT_TRUE(callsOf("addResourceMetadata").empty());
    EXPECT_TRUE(callsOf("unregisterAddOnWithNoResourcesFolder").empty());

    // Putting the same path again, now without metadata, turns the failure into a logged skip. The
    // run then gets as far as adding records and meets the failure set up on the next line.
    fw_->putResource({u"/ARR", regfwkdatastructures::Enabled, {}});
    fw_->failOn("addResourceMetadata", 1);
    products.addInstalledQvAddOnsToRegFwk();
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x10).back(), HasSubstr("addResourceMetadata failed"));
    EXPECT_THAT(texts("addons::ProductsInitializer", 0x10),
                testing::Contains(HasSubstr("Skipping addons_core resource without metadata")));
}

TEST_F(Initializers, ShutdownTwiceTerminatesOnceAndALaterPostRunsOnAFreshQueueOfTheSameName) {
    products({{"AB", "1.0", "A"}});
    ProductsInitializer products;
    // Held past the shutdown for two reasons: the old queue must refuse new work, and while it is
    // alive the new queue can't have the same address, which makes the comparison below
    // meaningful.
    auto first = products.ensureQueue();
    std::vector<std::string> names;
    // Thread names are read from inside a task, when the queue's thread is certain to exist.
    first->pushWithFuture([&] { names = vy::testing::proc::threadNames(::getpid()); }).get();
    EXPECT_THAT(names, testing::Contains("ProductsInit"));
    products.shutdown();
    EXPECT_NO_THROW(products.shutdown());
    EXPECT_THROW(first->pushWithFuture([] {}), std::runtime_error);
    // Posting after a shutdown is allowed: it gets a new queue, which does the registration that
    // is checked after the drain.
    products.initializeAsynchronously();
    auto second = products.ensureQueue();
    EXPECT_NE(first, second);
    drain(products);
    EXPECT_EQ(registered().count("AB"), 1u);
    std::vector<std::string> again;
    second->pushWithFuture([&] { again = vy::testing::proc::threadNames(::getpid()); }).get();
    EXPECT_THAT(again, testing::Contains("ProductsInit"));
    SupportPackagesInitializer supportPackages;
    supportPackages.ensureQueue()->pushWithFuture([&] { again = vy::testing::proc::threadNames(::getpid()); }).get();
    // "SupportPackages" is 15 characters long, exactly what Linux keeps of a thread name; a longer
    // one could not be found whole.
    EXPECT_THAT(again, testing::Contains("SupportPackages"));
}

}  // namespace
