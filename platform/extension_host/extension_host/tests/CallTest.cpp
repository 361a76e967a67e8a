/*
 * Calls the probe module through the host and checks what comes back for each way a call can end.
 * The first test uses the module's main entry point, where the input's value selects a normal
 * return or one kind of exception. The second looks functions up by qualified name and covers
 * output slots of both plain and owning pointer types.
 */
#include <gtest/gtest.h>

#include "extension_host/ExtensionModule.h"

namespace {

TEST(ExtensionModuleCall, SurvivesEveryWayACallEnds) {
    extension_host::ExtensionModule probe(PROBE_MODULE);
    struct Case {
        double mode;
        bool failed;
        const char* id;
        const char* text;
    };
    // The UTF-8 text is split into two literals because a hex escape takes every hex digit that
    // follows: unsplit, the c of "chou" would join \xA9.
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
    // The module still answers after four failed calls in a row.
    EXPECT_EQ(probe.versions().second, 134217728u);
}

}  // namespace

namespace {

TEST(BuiltinFunctionCall, FindsQualifiedNamesWithPlainOrOwningSlots) {
    matrix::unique_zqarray_ptr a(zqCreateDoubleScalar(1));
    extension_host::BuiltinFunction plain(PROBE_MODULE, "probe::countInputs");
    extension_host::CallResult r = plain.call(1, {a.get(), a.get()});
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(extension_host::toText(r.outputs[0].get()), "double[1x1]{2}");

    extension_host::BuiltinFunction owning(PROBE_MODULE, "probe::nested::countInputsOwning");
    r = owning.call(0, {});
    ASSERT_FALSE(r.failed) << r.errorText;
    // The slot set without an output asked for still comes back.
    EXPECT_EQ(extension_host::toText(r.outputs[0].get()), "double[1x1]{100}");
    // Three inputs make the function raise its error after slot 0 already holds 103, so the empty
    // outputs show that the array was dropped.
    r = owning.call(1, {a.get(), a.get(), a.get()});
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.errorId, "probe:host");
    EXPECT_TRUE(r.outputs.empty());

    // A mangled symbol name is accepted as it stands.
    extension_host::BuiltinFunction bySymbol(PROBE_MODULE, "_ZN5probe11countInputsEiPP11zqArray_tagiPPKS0_");
    EXPECT_EQ(extension_host::toText(bySymbol.call(1, {}).outputs[0].get()), "double[1x1]{0}");

    // The constructor itself must throw, before any call is made.
    for (const char* missing : {"probe::absent", "probe::", "countInputs"})
        EXPECT_THROW(extension_host::BuiltinFunction(PROBE_MODULE, missing), std::runtime_error) << missing;
}

}  // namespace
