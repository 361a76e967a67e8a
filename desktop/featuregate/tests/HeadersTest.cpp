/*
 * Checks how the control lists and the autostart flag are read from a parsed manifest, and how an
 * unknown control is reported. The table cases give a manifest as JSON text, parse it and compare
 * what the readers return or throw. The last test looks controls up in the feature library and
 * passes the results to validateFctrl, which logs through a callback.
 */
#include <gtest/gtest.h>

#include <cppmicroservices/detail/BundleManifest.h>

#include "FctrlHeaders.h"

namespace cppms {
namespace {

using cppmicroservices::AnyMap;
using cppmicroservices::BadAnyCastException;
using cppmicroservices::detail::parseManifestJson;

TEST(FctrlHeaders, ListsKeepManifestOrderAndAbsentOnesAreEmpty) {
    struct Case {
        const char* manifest;
        // The expected lists stand in the order service, bundle, component, whatever the order in
        // the manifest text.
        std::vector<std::string> service, bundle, component;
        bool autostart;
    } cases[] = {
        {R"({})", {}, {}, {}, true},
        {R"({"qv_fctrl": {}})", {}, {}, {}, true},
        {R"({"qv_fctrl": {"bundle": ["B", "~A", ""], "service": ["S2", "S1"], "autostart": false}})",
         {"S2", "S1"}, {"B", "~A", ""}, {}, false},
        {R"({"qv_fctrl": {"component": ["C1", "C2"]}})", {}, {}, {"C1", "C2"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        const AnyMap headers = parseManifestJson(c.manifest);
        EXPECT_EQ(readHeaderList(headers, kServiceFctrls), c.service);
        EXPECT_EQ(readHeaderList(headers, kBundleFctrls), c.bundle);
        EXPECT_EQ(readHeaderList(headers, kComponentFctrls), c.component);
        // The default true applies when the key is missing; a value of another type would make the
        // cast throw.
        EXPECT_EQ(cppmicroservices::any_cast<bool>(headers.AtCompoundKey(kAutostart, true)), c.autostart);
    }
}

TEST(FctrlHeaders, AWrongShapeFailsWithTheCastThatFailed) {
    struct Case {
        const char* manifest;
        // ref_any_cast means the value was not a list at all; any_cast means the list was read but
        // an element was not a string, like the 7 after "A".
        const char* error;
    } cases[] = {
        {R"({"qv_fctrl": {"bundle": "A"}})", "ref_any_cast"},
        {R"({"qv_fctrl": {"bundle": {"A": true}}})", "ref_any_cast"},
        {R"({"qv_fctrl": {"bundle": ["A", 7]}})", "any_cast"},
        {R"({"qv_fctrl": {"bundle": [["A"]]}})", "any_cast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manifest);
        try {
            readHeaderList(parseManifestJson(c.manifest), kBundleFctrls);
            FAIL() << "no exception";
        } catch (const BadAnyCastException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

TEST(FctrlHeaders, AnUnknownControlIsLoggedOnceAndAKnownOneNotAtAll) {
    foundation::feature::testing::setFeature("FgKnownForValidate", true);
    std::vector<std::string> lines;
    auto log = [&](const std::string& line) { lines.push_back(line); };
    // Nothing defines this name, so the lookup is empty, and that is what validateFctrl reports.
    auto unknown = foundation::feature::management::getFeature("FgNeverDefined");
    EXPECT_FALSE(unknown);
    validateFctrl("FgNeverDefined", unknown, log);
    auto known = foundation::feature::management::getFeature("FgKnownForValidate");
    ASSERT_TRUE(known);
    EXPECT_EQ(known->getName(), "FgKnownForValidate");
    EXPECT_TRUE(known->isActive());
    validateFctrl("FgKnownForValidate", known, log);
    EXPECT_EQ(lines, std::vector<std::string>{"Nonexistent fctrl: Invalid fctrl(FgNeverDefined) -- treating as off"});
}

}  // namespace
}  // namespace cppms
