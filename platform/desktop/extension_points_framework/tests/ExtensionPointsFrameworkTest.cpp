/*
 * Exercises the extensions file parser, the publishing of the framework as a service and the local
 * framework's registration, callbacks, call log and injected failures. The file tests write
 * documents to a temporary folder or pass text straight to the parser. The framework tests drive
 * an instance from the test thread while a recording point collects what arrives on the worker
 * thread, so they must wait for the callbacks before they compare. The service tests start and
 * stop the process-wide service framework around their own registrations.
 */
#include "epfwk/ExtensionPointsFramework.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "vy/testing/TempDir.h"

#include <mutex>
#include <sys/stat.h>
#include <thread>

using epfwk::ExtensionMetadataError;
using testing::HasSubstr;

namespace {

fl::filesystem::upath upath(const std::string& p) { return fl::filesystem::upath(fl::i18n::utf8_to_ustring(p)); }

// Covers each JSON kind in one entry, with the largest unsigned 64-bit number among them, which
// must not turn into a signed or floating value. The expected text has its keys in sorted order,
// unlike the input. An absent name gives an empty result, while a missing file throws.
TEST(ExtensionsFile, EntryOfTheNameConvertedToTheJsonValue) {
    vy::testing::TempDir dir("ext");
    vy::testing::writeFile(dir / "extensions.json",
                           R"~({"qv.addons": {"s": "t", "n": -3, "u": 18446744073709551615, "d": 1.5, "b": true,
                               "z": null, "a": [1, "x"]}, "other": []})~");
    auto fw = epfwk::makeExtensionPointsFramework();
    auto entry = fw->getExtensionMetadata(upath(dir / "extensions.json"), "qv.addons");
    ASSERT_TRUE(entry);
    EXPECT_EQ(foundation::json::serialize(*entry),
              R"~({"a":[1,"x"],"b":true,"d":1.5,"n":-3,"s":"t","u":18446744073709551615,"z":null})~");
    EXPECT_EQ((*entry)["n"].which(), foundation::json::Value::LONG);
    EXPECT_FALSE(fw->getExtensionMetadata(upath(dir / "extensions.json"), "absent"));
    EXPECT_THROW((void)fw->getExtensionMetadata(upath(dir / "missing.json"), "qv.addons"), ExtensionMetadataError);
}

// Each document must be refused with its own reason. The object counts as a level, so 65 arrays
// inside it make 66. The 100000 open brackets are also unclosed, yet the depth is the reason
// expected.
TEST(ExtensionsFile, RefusedDocumentsSayWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "not a JSON document"},
        {"{", "not a JSON document"},
        {"not json", "not a JSON document"},
        {"[1, 2]", "not a JSON object at top level but array"},
        {"\"text\"", "not a JSON object at top level but string"},
        {"{\"a\":" + std::string(65, '[') + std::string(65, ']') + "}", "nested deeper than 64"},
        {std::string(100000, '['), "nested deeper than 64"},
        {std::string(epfwk::kMaxFileBytes + 1, ' '), "larger than"},
    };
    for (const auto& [text, why] : cases) {
        // Shortened because some of the texts are very long.
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_THAT([&] { (void)epfwk::parseExtensionsDocument(text, "x.json"); },
                    testing::ThrowsMessage<ExtensionMetadataError>(HasSubstr(why)));
    }
    // Brackets inside strings do not count as nesting.
    EXPECT_NO_THROW((void)epfwk::parseExtensionsDocument("{\"a\": \"" + std::string(100, '[') + "\"}", "x.json"));
    // The deepest document accepted: 63 arrays and the object around them make exactly 64 levels.
    EXPECT_NO_THROW(
        (void)epfwk::parseExtensionsDocument("{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", "x.json"));
}

// Publishing without a third argument must set the user-eventmgr property and not no-eventmgr,
// since users of the service tell the instances apart by these filters.
TEST(ExtensionsFile, PublishedServiceIsFoundWithTheUserEventManagerFilter) {
    foundation::cppmicroservices::startFramework();
    auto context = foundation::cppmicroservices::getFramework().GetBundleContext();
    auto registration = epfwk::publishExtensionPointsFramework(context, epfwk::makeExtensionPointsFramework());
    auto refs = context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(user-eventmgr=true)");
    EXPECT_EQ(refs.size(), 1u);
    EXPECT_TRUE(context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(no-eventmgr=true)").empty());
    foundation::cppmicroservices::stopFramework();
}

}  // namespace

namespace {

using regfwkdatastructures::ResourceInformation;
using regfwkdatastructures::ResourceSpecification;

// Turns each callback into a line of text. The mutex is needed because the callbacks come on the
// framework's thread.
class RecordingPoint : public regpointapi::RegistrationPoint {
public:
    void registered(const ResourceInformation& r) override { note("registered", r); }
    void unregistered(const ResourceInformation& r) override { note("unregistered", r); }
    void enabled(const ResourceInformation& r) override { note("enabled", r); }
    void disabled(const ResourceInformation& r) override { note("disabled", r); }
    void updated(const ResourceInformation& r) override { note("updated", r); }
    void initialListReceived(const std::vector<ResourceInformation>& list) override {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back("initial " + std::to_string(list.size()));
    }
    void note(const std::string& what, const ResourceInformation& r) {
        std::lock_guard<std::mutex> lock(mutex);
        // The view puts the entries a point asked for first, so index 0 names the point's own
        // entry. With no metadata at() throws, the framework swallows the exception, and the event
        // would be missing from the list.
        events.push_back(what + " " + r.metadata.at(0).name);
        onMainThread = onMainThread || std::this_thread::get_id() == main;
    }
    std::mutex mutex;
    std::vector<std::string> events;
    // The thread that creates the point, which here is the test's own.
    std::thread::id main = std::this_thread::get_id();
    bool onMainThread = false;
};

// Takes one resource through its whole life and checks three records of it: the callbacks, the
// call log and the registration counts. The point is declared before its handles, so it is still
// there when they are destroyed.
TEST(LocalFramework, ResourcesStatesCallbacksOnItsOwnThreadAndTheCallLog) {
    vy::testing::TempDir dir("fw");
    ::mkdir((dir / "a").c_str(), 0755);
    ::mkdir((dir / "a/resources").c_str(), 0755);
    vy::testing::writeFile(dir / "a/resources/extensions.json", R"({"qv.addons": {"identifier": "a"}, "x": 1})");
    auto fw = epfwk::makeExtensionPointsFramework();
    RecordingPoint point;
    // Registered before any resource exists, hence the "initial 0" below.
    auto handles = fw->registerRegistrationPoint({ResourceSpecification{"qv.addons", 2}}, &point);
    const fl::filesystem::upath a = upath(dir / "a");
    fw->prepareResources({a});
    fw->registerResources({a});
    fw->enableResources({a});
    // Adds a second entry without a callback, so no event for it appears in the expected list.
    fw->addResourceMetadata(a, foundation::json::Object{{"k", foundation::json::Value("v")}},
                            regfwkdatastructures::Enabled);
    auto core = fw->getResourcesInformation(ResourceSpecification{"addons_core", 1});
    ASSERT_EQ(core.size(), 1u);
    EXPECT_EQ(core[0].metadata.at(0).name, "addons_core");
    EXPECT_EQ(core[0].state, regfwkdatastructures::Enabled);
    EXPECT_EQ(fw->getResourceMetadata({ResourceSpecification{"qv.addons", 2}}, a).at(0).value["identifier"].getString(),
              "a");
    fw->disableResources({a});
    fw->notifyUpdated(a);
    fw->unregisterResources({a});
    // Without this wait the events could still be incomplete, and reading them below without the
    // lock would race with the worker.
    fw->waitForCallbacks();
    EXPECT_THAT(point.events,
                testing::ElementsAre("initial 0", "registered qv.addons", "enabled qv.addons", "disabled qv.addons",
                                     "updated qv.addons", "unregistered qv.addons"));
    EXPECT_FALSE(point.onMainThread);
    const std::string folder = dir / "a";
    // notifyUpdated is absent here because it bypasses the log, though its callback is in the
    // events above.
    EXPECT_THAT(fw->calls(),
                testing::ElementsAre("registerRegistrationPoint qv.addons/2", "prepareResources " + folder,
                                     "registerResources " + folder, "enableResources " + folder,
                                     "addResourceMetadata " + folder, "getResourcesInformation addons_core/1",
                                     "getResourceMetadata qv.addons/2 " + folder, "disableResources " + folder,
                                     "unregisterResources " + folder));
    EXPECT_EQ(fw->registrationPointCount(), 1u);
    // Releasing the handle lowers the current count and raises the released total.
    handles.clear();
    EXPECT_EQ(fw->registrationPointCount(), 0u);
    EXPECT_EQ(fw->registrationPointsReleased(), 1u);
}

// One injected failure is used up by the first call. The second passes, and as the folder is
// unknown it changes nothing.
TEST(LocalFramework, FailureInjectionPerOperation) {
    auto fw = epfwk::makeExtensionPointsFramework();
    fw->failOn("enableResources", 1);
    EXPECT_THAT([&] { fw->enableResources({u"/x"}); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("enableResources failed")));
    EXPECT_NO_THROW(fw->enableResources({u"/x"}));
}

// Two instances share one service interface, and each filter must find exactly one of them.
TEST(LocalFramework, SecondInstanceIsFoundWithTheNoEventManagerFilter) {
    foundation::cppmicroservices::startFramework();
    auto context = foundation::cppmicroservices::getFramework().GetBundleContext();
    auto user = epfwk::publishExtensionPointsFramework(context, epfwk::makeExtensionPointsFramework());
    auto facade = epfwk::publishExtensionPointsFramework(context, epfwk::makeExtensionPointsFramework(), "no-eventmgr");
    EXPECT_EQ(context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(no-eventmgr=true)").size(), 1u);
    EXPECT_EQ(context.GetServiceReferences<epfwk::ExtensionPointsFramework>("(user-eventmgr=true)").size(), 1u);
    foundation::cppmicroservices::stopFramework();
}

}  // namespace
