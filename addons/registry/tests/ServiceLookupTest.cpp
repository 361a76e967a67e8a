/*
 * Checks how a service is looked up by its interface type, with and without a filter, and what the
 * lookup logs. Each test starts a framework if it needs one, registers numbered Client objects and
 * tells by the number which of them came back. The later tests use a find hook to disturb the
 * framework while a query is running, which separates the failures that end in an empty result
 * from those that reach the caller.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/cppmicroservices/ServiceLookup.h"

namespace {

namespace fcm = foundation::cppmicroservices;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A minimal service type whose number shows which registration a lookup returned.
struct Client {
    explicit Client(int n) : n(n) {}
    int n;
};

const char* kPerConfigMessage =
    "Per-Config Service being returned from getService() call. This is likely unintended behavior. If intended, "
    "please use getPerConfigService API";

class ServiceLookup : public ::testing::Test {
protected:
    // The sink captures the fixture by reference to its log, so it must not outlive the test;
    // TearDown removes it after the framework has stopped.
    void SetUp() override {
        fcm::detail::setLogSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        fcm::stopFramework();
        fcm::detail::setLogSink(nullptr);
    }
    cppmicroservices::BundleContext started() {
        fcm::startFramework();
        return fcm::getFramework().GetBundleContext();
    }
    // Log lines contain the interface identifier, so expected texts are built from it instead of a
    // spelled-out type name.
    std::string iid() const { return cppmicroservices::us_service_interface_iid<Client>(); }
    std::vector<std::string> log;
};

TEST_F(ServiceLookup, WithoutFrameworkTheResultIsEmptyAndNothingIsLogged) {
    // A framework that was never started is not an error: both forms return null, and not even a
    // count of zero is logged.
    EXPECT_EQ(fcm::getService<Client>(), nullptr);
    EXPECT_EQ(fcm::getService<Client>(cppmicroservices::LDAPFilter("(a=b)")), nullptr);
    EXPECT_TRUE(log.empty());
}

TEST_F(ServiceLookup, NoServiceLogsACountOfZero) {
    started();
    EXPECT_EQ(fcm::getService<Client>(), nullptr);
    // With no match the line leaves out the interface identifier, unlike the lines logged when
    // services are found.
    EXPECT_THAT(log, ElementsAre("getService found [0] services."));
}

TEST_F(ServiceLookup, TwoServicesGiveTheFirstRegisteredAndTheCount) {
    auto context = started();
    context.RegisterService<Client>(std::make_shared<Client>(1), {{"component.name", "first"}});
    context.RegisterService<Client>(std::make_shared<Client>(2));
    auto service = fcm::getService<Client>();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->n, 1);
    // The count covers both services, but the second line describes only the one returned. Its
    // name is taken from the "component.name" property, which the second client lacks.
    EXPECT_THAT(log, ElementsAre("getService<" + iid() + ">: found [2] services.",
                                 "getService<" + iid() + ">: returning service with service.id: 1 with name: first"));
}

TEST_F(ServiceLookup, AServiceWithoutComponentNameIsSaidNotToComeFromDeclarativeServices) {
    started().RegisterService<Client>(std::make_shared<Client>(1));
    ASSERT_NE(fcm::getService<Client>(), nullptr);
    // The size is asserted first because log[1] is read next; log[0] is the line with the count.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "getService<" + iid() +
                          ">: returning service with service.id: 1 not registered using "
                          "Declarative Services");
}

TEST_F(ServiceLookup, APerConfigServiceIsReportedButStillReturned) {
    // The property is set to false and the service is still reported, so its presence counts and
    // not its value.
    started().RegisterService<Client>(std::make_shared<Client>(4), {{fcm::kPerConfigServiceProperty, false}});
    auto service = fcm::getService<Client>();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->n, 4);
    EXPECT_THAT(log.back(), kPerConfigMessage);
}

// Each client carries a different property, which lets presence, negation and combination be told
// apart. The "or" filter matches both and gives the first registered, 1; the negated one matches
// only the client without "no-eventmgr", 2; "(user-eventmgr=false)" matches neither, since one has
// true and the other lacks the property.
TEST_F(ServiceLookup, TheFilteredFormSelectsByProperties) {
    auto context = started();
    context.RegisterService<Client>(std::make_shared<Client>(1), {{"no-eventmgr", true}});
    context.RegisterService<Client>(std::make_shared<Client>(2), {{"user-eventmgr", true}});
    struct Case {
        const char* filter;
        int expected;  // 0: none
    } cases[] = {{"", 1},
                 {"(user-eventmgr=true)", 2},
                 {"(no-eventmgr=true)", 1},
                 {"(user-eventmgr=*)", 2},
                 {"(&(user-eventmgr=true)(no-eventmgr=true))", 0},
                 {"(|(user-eventmgr=true)(no-eventmgr=true))", 1},
                 {"(!(no-eventmgr=*))", 2},
                 {"(user-eventmgr=false)", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        auto service = fcm::getService<Client>(cppmicroservices::LDAPFilter(c.filter));
        // Clients are numbered from 1, so 0 is free to stand for a null result.
        EXPECT_EQ(service ? service->n : 0, c.expected);
    }
}

// Stops the framework, or throws, while a query runs.
struct FailingHook : cppmicroservices::ServiceFindHook {
    // The text chooses the behaviour: with a text the query throws it as a std::runtime_error,
    // otherwise the hook stops the running framework from inside the query.
    explicit FailingHook(std::string text) : text(std::move(text)) {}
    void Find(const cppmicroservices::BundleContext&, const std::string&, const std::string&,
              std::vector<cppmicroservices::ServiceReferenceBase>&) override {
        if (text.empty())
            fcm::getFramework().Stop();
        else
            throw std::runtime_error(text);
    }
    std::string text;
};

TEST_F(ServiceLookup, AContextInvalidDuringTheQueryGivesEmptyOtherErrorsPass) {
    auto context = started();
    context.RegisterService<Client>(std::make_shared<Client>(1));
    // The hook throws a plain std::runtime_error, so it is the message about the invalid context
    // that turns the failure into an empty result. The same exception type with another text,
    // further down, passes through.
    context.RegisterService<cppmicroservices::ServiceFindHook>(
        std::make_shared<FailingHook>("The bundle context is no longer valid"));
    EXPECT_EQ(fcm::getServiceFromContext<Client>(context, {}), nullptr);
    EXPECT_TRUE(log.empty());

    // Starting a new framework leaves the first hook behind, so the next query meets only the one
    // with the other text.
    fcm::stopFramework();
    context = started();
    context.RegisterService<cppmicroservices::ServiceFindHook>(std::make_shared<FailingHook>("disk on fire"));
    EXPECT_THROW(fcm::getServiceFromContext<Client>(context, {}), std::runtime_error);

    // This context is taken while the framework runs and used after it has stopped. It is invalid
    // before the query begins, which gives null and no exception.
    auto stale = fcm::getFramework().GetBundleContext();
    fcm::stopFramework();
    EXPECT_EQ(fcm::getServiceFromContext<Client>(stale, {}), nullptr);
}

TEST_F(ServiceLookup, AContextInvalidAfterTheQueryThrowsIllegalState) {
    auto context = started();
    context.RegisterService<Client>(std::make_shared<Client>(1));
    context.RegisterService<cppmicroservices::ServiceFindHook>(std::make_shared<FailingHook>(""));
    // Caught by hand so that both the exception type and its exact text are checked. The text
    // matches the one that gave an empty result during the query, but here the exception has to
    // reach the caller.
    try {
        fcm::getServiceFromContext<Client>(context, {});
        FAIL() << "no exception";
    } catch (const cppmicroservices::IllegalStateException& e) {
        EXPECT_STREQ(e.what(), "The bundle context is no longer valid");
    }
}

}  // namespace
