/*
 * Tests the service registry and the context of a framework without installing any bundle.
 * Services are registered from the test itself, then found by interface, by filter or from their
 * own pointer. The remaining tests check what still works once a registration is withdrawn or the
 * framework is stopped, and how a find hook can alter a result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "cppmicroservices/Framework.h"

namespace {

using namespace cppmicroservices;

struct Greeter {
    virtual ~Greeter() = default;
    virtual int id() const = 0;
};
struct NumberedGreeter : Greeter {
    explicit NumberedGreeter(int n) : n(n) {}
    int id() const override { return n; }
    int n;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { framework.Start(); }
    Framework framework = FrameworkFactory().NewFramework();
    BundleContext context = framework.GetBundleContext();
};

TEST_F(FrameworkTest, ReferencesComeInRegistrationOrderWithFrameworkProperties) {
    // The caller's service.id of 99 is overridden: the framework numbers registrations itself, and
    // the first one in this fresh framework gets 1.
    context.RegisterService<Greeter>(std::make_shared<NumberedGreeter>(1), {{"service.id", 99L}});
    context.RegisterService<Greeter>(std::make_shared<NumberedGreeter>(2), {{"component.name", "two"}});
    auto refs = context.GetServiceReferences<Greeter>();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(context.GetService(refs[0])->id(), 1);
    EXPECT_EQ(context.GetService(refs[1])->id(), 2);
    EXPECT_EQ(refs[0].GetProperty("service.id").ToString(), "1");
    EXPECT_EQ(refs[1].GetProperty("component.name").ToString(), "two");
    // A property that was not set reads as an empty Any, not as an error.
    EXPECT_TRUE(refs[0].GetProperty("component.name").Empty());
    EXPECT_EQ(refs[0].GetInterfaceId(), us_service_interface_iid<Greeter>());
    EXPECT_EQ(context.GetServiceReferences<Greeter>("(component.name=two)").size(), 1u);
    // An interface that nobody registered gives an empty list.
    EXPECT_TRUE(context.GetServiceReferences<int>().empty());
}

TEST_F(FrameworkTest, ServiceReferenceFromServiceFindsTheRegistrationUntilItIsWithdrawn) {
    auto service = std::make_shared<NumberedGreeter>(3);
    std::shared_ptr<Greeter> asGreeter = service;
    auto registration = context.RegisterService<Greeter>(asGreeter, {{"k", "v"}});
    // Finds the registration from the service pointer alone, without a context or a filter. The
    // result is false once the service is withdrawn, and likewise for an object that was never
    // registered.
    auto ref = ServiceReferenceFromService(asGreeter);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref.GetProperty("k").ToString(), "v");
    registration.Unregister();
    EXPECT_FALSE(ServiceReferenceFromService(asGreeter));
    // ref was obtained before the withdrawal and is now stale; getting the service through it
    // gives null instead of the old object.
    EXPECT_EQ(ServiceObjects<Greeter>(context, ref).GetService(), nullptr);
    EXPECT_FALSE(ServiceReferenceFromService(std::make_shared<NumberedGreeter>(4)));
}

TEST_F(FrameworkTest, AStoppedFrameworkInvalidatesItsContexts) {
    auto service = std::make_shared<NumberedGreeter>(5);
    context.RegisterService<NumberedGreeter>(service);
    framework.Stop();
    // The fixture's copy of the context was taken before the stop and still turns false, so
    // validity follows the framework and is not fixed when the context is handed out. Using it
    // afterwards throws with the text checked below.
    EXPECT_FALSE(context);
    try {
        context.GetServiceReferences<NumberedGreeter>();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The bundle context is no longer valid");
    }
    EXPECT_THROW(context.RegisterService<NumberedGreeter>(service), std::runtime_error);
    // The test still owns the service object, but its registration ended with the framework.
    EXPECT_FALSE(ServiceReferenceFromService(service));
    EXPECT_FALSE(BundleContext());
}

TEST_F(FrameworkTest, FindHooksSeeAndTrimTheReferences) {
    struct DropAll : ServiceFindHook {
        void Find(const BundleContext&, const std::string&, const std::string& filter,
                  std::vector<ServiceReferenceBase>& refs) override {
            seenFilter = filter;
            // Hooks get the reference list by non-const reference, so whatever they erase is
            // missing from the caller's result.
            refs.clear();
        }
        std::string seenFilter;
    };
    auto hook = std::make_shared<DropAll>();
    context.RegisterService<Greeter>(std::make_shared<NumberedGreeter>(1));
    // A hook is registered like any other service; the registry consults it for the next lookup.
    context.RegisterService<ServiceFindHook>(hook);
    EXPECT_TRUE(context.GetServiceReferences<Greeter>("(a=*)").empty());
    // The filter reaches the hook as the text the caller wrote.
    EXPECT_EQ(hook->seenFilter, "(a=*)");
}

}  // namespace
