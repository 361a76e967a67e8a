/*
 * Pins down which filter texts are accepted and what they match, using one table of filters
 * against fixed properties, a list of malformed texts and one extremely nested filter.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "cppmicroservices/LDAPFilter.h"

namespace {

using cppmicroservices::LDAPFilter;
using cppmicroservices::ServiceProperties;

TEST(LDAPFilter, MatchesTheSubsetServiceQueriesUse) {
    // Values of different types are compared with the filter's text, so 7L matches "7" and true
    // matches "true". Attribute names ignore case. A missing attribute makes a comparison false,
    // which is why "(!(no-eventmgr=true))" matches.
    const ServiceProperties props{{"user-eventmgr", true}, {"service.id", 7L}, {"component.name", "client"}};
    struct Case {
        const char* filter;
        bool matches;
    } cases[] = {
        {"", true},
        {"   ", true},
        {"(user-eventmgr=true)", true},
        {"(USER-EVENTMGR=true)", true},
        {"(user-eventmgr=false)", false},
        {"(service.id=7)", true},
        {"(service.id=*)", true},
        {"(no-eventmgr=*)", false},
        {"(no-eventmgr=true)", false},
        {"(&(user-eventmgr=true)(component.name=client))", true},
        {"(&(user-eventmgr=true)(component.name=other))", false},
        {"(|(no-eventmgr=true)(service.id=7))", true},
        {"(|(no-eventmgr=true)(service.id=8))", false},
        {"(!(no-eventmgr=true))", true},
        {"(!(service.id=*))", false},
        {"( & (service.id=7) (!(no-eventmgr=*)) )", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(LDAPFilter(c.filter).Match(props), c.matches);
    }
}

TEST(LDAPFilter, RejectsTextOutsideTheSubset) {
    // Among these are operators without operands, an empty attribute name, trailing text and
    // doubled parentheses.
    for (const char* bad : {"(", "(a=b", "a=b", "(a)", "(=b)", "(&)", "(a=b)x", "(!)", "((a=b))", "(a=(b))"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(LDAPFilter{bad}, std::invalid_argument);
    }
}

TEST(LDAPFilter, DeepNestingIsRejectedNotRecursedInto) {
    std::string deep;
    // The parentheses balance, so only the depth of 10000 can be the reason for refusal. A parser
    // recursing once per level without a limit could exhaust the stack.
    for (int i = 0; i < 10000; ++i) deep += "(!";
    deep += "(a=b)";
    for (int i = 0; i < 10000; ++i) deep += ")";
    EXPECT_THROW(LDAPFilter{deep}, std::invalid_argument);
}

}  // namespace
