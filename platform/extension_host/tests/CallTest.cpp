/*
 * Runs a probe extension module through success and several kinds of failure, and checks the
 * result the host gets for each.
 */
#include <gtest/gtest.h>

#include "extension_host/ExtensionModule.h"

namespace {

TEST(ExtensionModuleCall, SurvivesEveryWayACallEnds) {
    // One module serves all the cases, so a later call also shows that an earlier failure left it
    // usable.
    extension_host::ExtensionModule probe(PROBE_MODULE);
    struct Case {
        double mode;
        bool failed;
        const char* id;
        const char* text;
    };
    // The text for mode 2 is split into two literals because the hex escape would otherwise take
    // the following c as a further digit.
    const Case cases[] = {
        {0, false, "", ""},
        {1, true, "probe:host", "code 7"},
        {2, true, "probe:area:Failed",
         "Probe \xC3\xA9"
         "chou\xC3\xA9"},
        {3, true, "std::exception", "index 3"},
        {4, true, "", "after the output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        matrix::unique_zqarray_ptr in(zqCreateDoubleScalar(c.mode));
        extension_host::CallResult r = probe.call(1, {in.get()});
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.errorId, c.id);
        EXPECT_EQ(r.errorText, c.text);
        // A failed call hands back nothing, even an output it had set.
        EXPECT_EQ(r.outputs.size(), c.failed ? 0u : 1u);
    }
    EXPECT_EQ(probe.versions().second, 134217728u);
}

}  // namespace
