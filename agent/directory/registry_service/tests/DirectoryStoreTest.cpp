/*
 * Drives a DirectoryServiceImpl in process and checks its registrations, version lookups,
 * searches, property edits, deletions and listeners. Cases on the fixture get a new store and a
 * log capture, put instances in, and compare what queries, recording listeners or captured log
 * lines then show. Two cases outside the fixture run threads: one races registrations against a
 * replaying listener, the other destroys the store while a call is inside it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <boost/uuid/uuid_io.hpp>
#include <thread>

#include "StoreSupport.h"
#include "agent/directoryimpl/DirectoryServiceImpl.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::directoryimpl::test {
namespace {

using core::serviceutils::APIVersion;
using core::serviceutils::ServiceStub;
using UUIDs = std::vector<boost::uuids::uuid>;

class Store : public ::testing::Test {
protected:
    // The assertions on log records look for levels 0x10 and 0x100, so the mask has to include
    // them; the destructor restores the default once the test is over.
    Store() { foundation::log::setLevelMask("agent::directoryimpl", 0x8 | 0x10 | 0x100); }
    ~Store() override { foundation::log::setLevelMask("agent::directoryimpl", foundation::log::defaultLevelMask); }

    // Each call makes a new instance uuid, so two calls with one name give two instances. A
    // refused registration fails the test but still returns the uuid.
    boost::uuids::uuid add(const std::string& name, DirectoryServiceImpl::Methods methods = {},
                           DirectoryServiceImpl::Metadata metadata = {}, APIVersion version = APIVersion(1, 0)) {
        auto ref = reference(name);
        EXPECT_TRUE(store.registerServiceInstance(ref, std::move(methods), std::move(metadata), version));
        return ref.getInstance();
    }

    foundation::log::CaptureSink capture;
    DirectoryServiceImpl store{fresh};
};

TEST_F(Store, InstancesOfOneNameKeepTheirRegistrationOrderAndStarListsAllByName) {
    auto b1 = add("b");
    auto a = add("a");
    auto b2 = add("b");
    EXPECT_EQ(store.findServiceInstanceUUIDs("b"), (UUIDs{b1, b2}));
    // The a instance comes first though it was registered second: the star result goes by name,
    // then by registration order within a name. An empty filter matches all.
    EXPECT_EQ(store.findServiceInstancesMatchingMetadata("*", {}), (UUIDs{a, b1, b2}));
    auto refs = store.findServiceInstances("b");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].getInstance(), b1);
    EXPECT_EQ(refs[0].getServiceName(), "b");
    EXPECT_EQ(refs[0].getDirectCallAccessor(), 0x1234u);
    EXPECT_EQ(refs[0].getAccessorTypeTag(), 0x5678u);
}

TEST_F(Store, AddsTheMajorAndTheTransportIdUnlessTheRegistrationBringsThem) {
    // Version 3.1 yields the major "3", and the endpoint 300 of the method's address yields the
    // transport id "300".
    auto plain = add("s", {{"m", address(300, 1)}}, {}, APIVersion(3, 1));
    // The caller's "7" wins over the 3 of the version, and with no methods there is no endpoint to
    // take a transport id from.
    auto own = add("s", {}, {{"spf::servicemajor", "7"}}, APIVersion(3, 1));
    auto stubPlain = store.lookupServiceInstance(plain, APIVersion(0));
    auto stubOwn = store.lookupServiceInstance(own, APIVersion(0));
    EXPECT_EQ(stubPlain.getMetadata().at("spf::servicemajor"), "3");
    EXPECT_EQ(stubPlain.getMetadata().at("spf::nanomsgTransportID"), "300");
    EXPECT_EQ(stubOwn.getMetadata().at("spf::servicemajor"), "7");
    EXPECT_EQ(stubOwn.getMetadata().count("spf::nanomsgTransportID"), 0u);
}

TEST_F(Store, ReRegistrationAddsNewVersionsButRefusesATakenPairWhileStillMergingMetadata) {
    Recorder recorder;
    store.registerForCallbacks(recorder.callback(), false, boost::none, boost::none);
    auto ref = reference("s");
    ASSERT_TRUE(store.registerServiceInstance(ref, {{"m", address(256, 1)}}, {{"k", "1"}}, APIVersion(1, 0)));
    // The taken pair is method plus version: m exists at 1.0 but not at 1.1, so this is accepted,
    // and listeners hear a second start for the same instance.
    EXPECT_TRUE(store.registerServiceInstance(ref, {{"m", address(256, 2)}}, {}, APIVersion(1, 1)));
    EXPECT_EQ(recorder.count(true, ref.getInstance()), 2u);

    // Here m at 1.1 is already taken, so the call returns false, yet n and the new k are kept. No
    // notification goes out although the instance changed.
    EXPECT_FALSE(store.registerServiceInstance(ref, {{"m", address(256, 9)}, {"n", address(256, 3)}}, {{"k", "2"}},
                                               APIVersion(1, 1)));
    EXPECT_EQ(recorder.count(true, ref.getInstance()), 2u);
    auto stub = store.lookupServiceInstance(ref.getInstance(), APIVersion(1, 1));
    EXPECT_EQ(stub.getMetadata().at("k"), "2");
    EXPECT_EQ(stub.getMethods().at("m"), address(256, 2));  // the old address stays
    EXPECT_EQ(stub.getMethods().at("n"), address(256, 3));  // the new method stays
    EXPECT_EQ(store.lookupServiceInstance(ref.getInstance(), APIVersion(1, 0)).getMethods().at("m"), address(256, 1));
}

TEST_F(Store, LookupSelectsMethodsOfTheWantedMajorFromTheWantedVersionUp) {
    auto ref = reference("s");
    store.registerServiceInstance(ref, {{"a", address(256, 1)}, {"b", address(256, 2)}}, {}, APIVersion(1, 0));
    store.registerServiceInstance(ref, {{"a", address(256, 3)}}, {}, APIVersion(1, 1));
    store.registerServiceInstance(ref, {{"a", address(256, 4)}, {"c", address(256, 5)}}, {}, APIVersion(1, 2));
    store.registerServiceInstance(ref, {{"z", address(256, 6)}}, {}, APIVersion(2, 0));
    struct Case {
        APIVersion asked;
        ServiceStub::Methods methods;
        APIVersion version;
    };
    // A lookup stays within one major and takes, for each method, the lowest version not below the
    // asked one. Asking 1.1 gives a from 1.1, c from 1.2, and no b, which exists only at 1.0; the
    // stub reports 1.2, the highest version in range. APIVersion(0) picks the highest major, here
    // 2. A request nothing satisfies gives no methods and version 0.
    const std::vector<Case> cases = {
        {APIVersion(0), {{"z", address(256, 6)}}, APIVersion(2, 0)},
        {APIVersion(1, 1), {{"a", address(256, 3)}, {"c", address(256, 5)}}, APIVersion(1, 2)},
        {APIVersion(1), {{"a", address(256, 1)}, {"b", address(256, 2)}, {"c", address(256, 5)}}, APIVersion(1, 2)},
        {APIVersion(1, 3), {}, APIVersion(0)},
        {APIVersion(5, 0), {}, APIVersion(0)},
    };
    for (const auto& c : cases) {
        std::ostringstream name;
        name << c.asked;
        SCOPED_TRACE(name.str());
        auto stub = store.lookupServiceInstance(ref.getInstance(), c.asked);
        EXPECT_EQ(stub.getMethods(), c.methods);
        EXPECT_EQ(stub.getVersion(), c.version);
        // Reference and metadata belong to the instance, so they are filled in even when no method
        // matches. The 2.0 registration replaced the earlier major "1".
        EXPECT_EQ(stub.getServiceReference(), ref);
        EXPECT_EQ(stub.getMetadata().at("spf::servicemajor"), "2");
    }
    EXPECT_TRUE(store.lookupServiceInstance(fresh(), APIVersion(0)).empty());
}

// For these two names the major must be exactly 1: 1.0 and 1.4 are found, 2.0 and 0.1 are not. The
// name other has no such rule.
TEST_F(Store, SyncAndShutdownServicesAreFoundOnlyWithMajorOne) {
    auto v1 = add("syncservice", {}, {}, APIVersion(1, 0));
    add("syncservice", {}, {}, APIVersion(2, 0));
    auto s1 = add("shutdownservice", {}, {}, APIVersion(1, 4));
    add("shutdownservice", {}, {}, APIVersion(0, 1));
    auto o1 = add("other", {}, {}, APIVersion(1, 0));
    auto o2 = add("other", {}, {}, APIVersion(2, 0));
    EXPECT_EQ(store.findServiceInstanceUUIDs("syncservice"), (UUIDs{v1}));
    EXPECT_EQ(store.findServiceInstanceUUIDs("shutdownservice"), (UUIDs{s1}));
    EXPECT_EQ(store.findServiceInstanceUUIDs("other"), (UUIDs{o1, o2}));
}

TEST_F(Store, MetadataSearchNeedsEveryPairOfTheFilter) {
    auto both = add("s", {}, {{"k", "v"}, {"x", "y"}});
    auto one = add("s", {}, {{"k", "v"}});
    add("s", {}, {{"k", "w"}});
    auto elsewhere = add("t", {}, {{"k", "v"}});
    EXPECT_EQ(store.findServiceInstancesMatchingMetadata("s", {{"k", "v"}}), (UUIDs{both, one}));
    EXPECT_EQ(store.findServiceInstancesMatchingMetadata("s", {{"k", "v"}, {"x", "y"}}), (UUIDs{both}));
    EXPECT_EQ(store.findServiceInstancesMatchingMetadata("*", {{"k", "v"}}), (UUIDs{both, one, elsewhere}));
    EXPECT_TRUE(store.findServiceInstancesMatchingMetadata("nobody", {}).empty());
}

TEST_F(Store, PropertiesAreUpdatedAndRemovedWithoutNotifications) {
    Recorder recorder;
    auto id = add("s", {{"m", address(256, 1)}});
    // Registered after the add and without replay, so an empty record means the edits themselves
    // were silent.
    store.registerForCallbacks(recorder.callback(), false, boost::none, boost::none);
    // An empty update has nothing to apply and succeeds even for an unknown uuid; an unknown uuid
    // with a pair to store is refused.
    EXPECT_TRUE(store.updateServiceInstance(fresh(), {}));
    EXPECT_FALSE(store.updateServiceInstance(fresh(), {{"k", "v"}}));
    EXPECT_TRUE(store.updateServiceInstance(id, {{"k", "v"}, {"spf::servicemajor", "9"}}));
    auto meta = store.lookupServiceInstance(id, APIVersion(0)).getMetadata();
    EXPECT_EQ(meta.at("k"), "v");
    EXPECT_EQ(meta.at("spf::servicemajor"), "9");
    // An absent key and an unknown uuid are passed over. The transport id, added from the method's
    // address, can be removed like a caller's own key.
    store.removeServiceInstanceProperties(id, {"k", "absent", "spf::nanomsgTransportID"});
    store.removeServiceInstanceProperties(fresh(), {"k"});
    meta = store.lookupServiceInstance(id, APIVersion(0)).getMetadata();
    EXPECT_EQ(meta, (DirectoryServiceImpl::Metadata{{"spf::servicemajor", "9"}}));
    EXPECT_TRUE(recorder.heard().empty());
}

TEST_F(Store, DeletionTellsTheStopWithTheLastMetadataAndUnknownUuidsAreOnlyLogged) {
    Recorder recorder;
    auto id = add("s", {}, {{"k", "v"}});
    store.registerForCallbacks(recorder.callback(), false, boost::none, boost::none);
    store.deleteServiceInstance(id);
    auto unknown = fresh();
    // The unknown uuid leaves a log line but no notification, which is why two deletions give one
    // record.
    store.deleteServiceInstance(unknown);
    auto heard = recorder.heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].started);
    EXPECT_EQ(heard[0].name, "s");
    EXPECT_EQ(heard[0].metadata.at("k"), "v");
    EXPECT_TRUE(store.findServiceInstanceUUIDs("s").empty());
    auto texts = capture.texts("agent::directoryimpl");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Delete service s (" + to_string(id) + ")"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Unable to find service registration for " + to_string(unknown)),
              texts.end());
}

TEST_F(Store, ListenersAreFilteredByNameAndMetadata) {
    Recorder byBoth, byName, all;
    store.registerForCallbacks(byBoth.callback(), false, std::string("n"),
                               DirectoryServiceImpl::OrderedMetadata{{"K", "V"}});
    store.registerForCallbacks(byName.callback(), false, std::string("n"), boost::none);
    // An empty metadata filter lets everything through: this listener hears 3, the one by name 2
    // since nn is not n, and the one with both filters 1.
    store.registerForCallbacks(all.callback(), false, boost::none, DirectoryServiceImpl::OrderedMetadata{});
    auto match = add("n", {}, {{"K", "V"}, {"other", "x"}});
    add("n", {}, {{"K", "W"}});
    add("nn", {}, {{"K", "V"}});
    ASSERT_EQ(byBoth.heard().size(), 1u);
    EXPECT_EQ(byBoth.heard()[0].instance, match);
    EXPECT_EQ(byName.heard().size(), 2u);
    EXPECT_EQ(all.heard().size(), 3u);
}

TEST_F(Store, RetrospectiveListenerHearsExistingInstancesBeforeItsRegistrationReturns) {
    add("a");
    add("b");
    add("c");
    Recorder retro, plain;
    auto id = store.registerForCallbacks(retro.callback(), true, boost::none, boost::none);
    // Checked with no wait in between, so the replay has to finish inside registerForCallbacks.
    EXPECT_EQ(retro.heard().size(), 3u);
    store.registerForCallbacks(plain.callback(), false, boost::none, boost::none);
    EXPECT_TRUE(plain.heard().empty());
    EXPECT_TRUE(store.deregisterFromCallbacks(id));
    EXPECT_FALSE(store.deregisterFromCallbacks(id));
    EXPECT_FALSE(store.deregisterFromCallbacks(fresh()));
}

TEST_F(Store, AListenerThatThrowsIsLoggedAndSkippedInDispatchAndReplay) {
    add("old1");
    add("old2");
    Recorder before, after;
    // One listener is registered before the failing one and one after it, to notice an exception
    // that stops the dispatch.
    store.registerForCallbacks(before.callback(), false, boost::none, boost::none);
    int thrown = 0;
    auto failing = store.registerForCallbacks(
        [&thrown](const directoryinterfaces::ServiceNotification&) {
            ++thrown;
            throw std::runtime_error("listener gone");
        },
        true, boost::none, boost::none);
    EXPECT_EQ(thrown, 2);  // both replayed instances tried, the listener still registered
    EXPECT_FALSE(failing.is_nil());
    store.registerForCallbacks(after.callback(), false, boost::none, boost::none);

    auto ref = reference("new");
    EXPECT_TRUE(store.registerServiceInstance(ref, {}, {}, APIVersion(1, 0)));
    store.deleteServiceInstance(ref.getInstance());
    EXPECT_EQ(thrown, 4);
    EXPECT_EQ(before.count(true, ref.getInstance()), 1u);
    EXPECT_EQ(after.count(false, ref.getInstance()), 1u);
    std::size_t failures = 0, texts = 0;
    // Each throw leaves two records, a fixed line at 0x100 and the exception's text at 0x10, so
    // four throws give 4 of each.
    for (const auto& r : capture.records()) {
        failures += r.level == 0x100 && r.text == "Failed to trigger callback:";
        texts += r.level == 0x10 && r.text == "Exception caught: listener gone";
    }
    EXPECT_EQ(failures, 4u);
    EXPECT_EQ(texts, 4u);
}

TEST_F(Store, AnEmptyGeneratorFailsTheListenerRegistration) {
    // Construction accepts the empty function; calling it to make the listener's id throws
    // std::bad_function_call, which reaches the caller.
    DirectoryServiceImpl noIds{DirectoryServiceImpl::UUIDGenerator()};
    EXPECT_THROW(noIds.registerForCallbacks([](const auto&) {}, false, boost::none, boost::none),
                 std::bad_function_call);
}

TEST_F(Store, ARepeatedListenerIdGivesTheNilUuid) {
    auto same = fresh();
    // The first registration takes the id; the second gets the same one, and the clash comes back
    // as a nil uuid, not as an exception.
    DirectoryServiceImpl repeating{[same] { return same; }};
    EXPECT_EQ(repeating.registerForCallbacks([](const auto&) {}, false, boost::none, boost::none), same);
    EXPECT_TRUE(repeating.registerForCallbacks([](const auto&) {}, false, boost::none, boost::none).is_nil());
}

TEST(StoreConcurrency, RetrospectiveListenerHearsEachInstanceOnceWhileOthersRegister) {
    DirectoryServiceImpl store{fresh};
    for (int i = 0; i < 50; ++i) store.registerServiceInstance(reference("pre"), {}, {}, APIVersion(1, 0));
    // Holds the writers back until the listener is about to register, so that replay and live
    // notifications can overlap. Each of the 50 + 8 * 50 = 450 instances must arrive by exactly
    // one of the two ways.
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    std::mutex idsMutex;
    UUIDs ids = store.findServiceInstanceUUIDs("pre");
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                auto ref = reference("w");
                store.registerServiceInstance(ref, {}, {}, APIVersion(1, 0));
                // Taken after the registration, so the lock guards the list without putting the
                // store calls in turn.
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.push_back(ref.getInstance());
            }
        });
    Recorder retro;
    go = true;
    store.registerForCallbacks(retro.callback(), true, boost::none, boost::none);
    // After the joins every registration has returned and ids is complete; the size check rules
    // out extra notifications, the loop missing or repeated ones.
    for (auto& w : writers) w.join();
    EXPECT_EQ(retro.heard().size(), ids.size());
    for (const auto& id : ids) EXPECT_EQ(retro.count(true, id), 1u) << id;
}

}  // namespace
}  // namespace agent::directoryimpl::test

namespace agent::directoryimpl::test {
namespace {

TEST(StoreLifetime, DestructionWaitsForAnOperationStillInside) {
    auto store = std::make_unique<DirectoryServiceImpl>(fresh);
    std::promise<void> inside, release;
    auto released = release.get_future().share();
    store->registerForCallbacks(
        [&inside, released](const auto&) {
            inside.set_value();
            released.wait();
        },
        false, boost::none, boost::none);
    auto registering = std::async(
        std::launch::async, [&] { return store->registerServiceInstance(reference("s"), {}, {}, APIVersion(1, 0)); });
    // Destruction may begin only once the listener is entered: by then the call is inside the
    // store and has read the pointer that reset() changes.
    inside.get_future().wait();
    auto destroying = std::async(std::launch::async, [&] { store.reset(); });
    EXPECT_EQ(destroying.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // Has to come before either get(), which would otherwise wait forever. The held registration
    // then still returns true.
    release.set_value();
    EXPECT_TRUE(registering.get());
    destroying.get();
}

}  // namespace
}  // namespace agent::directoryimpl::test
