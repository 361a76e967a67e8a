/*
 * Loads signed, tampered, unsigned and foreign plug-ins through the kit factory and checks which
 * ones get to run. A marker file in a per-test directory shows whether plug-in code ran, and a
 * separate test checks the signed deliverable itself.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "asynciocore/code_signature/PluginFactory.h"
#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "vy/testing/SignedLibrary.h"
#include "vy/testing/TempDir.h"

namespace asynciocore::code_signature::test {
namespace {

// VY_TEST_PLUGINS must be set: a std::string cannot be built from a null pointer.
std::u16string plugin(const std::string& name) {
    return fl::i18n::utf8_to_ustring(std::string(std::getenv("VY_TEST_PLUGINS")) + "/" + name);
}

class KitFactory : public ::testing::Test {
protected:
    void SetUp() override { foundation::certificates::TrustStore::setDefaultAnchorFile(std::getenv("VY_TEST_CA")); }
    bool markerWritten() const { return std::ifstream(dir_ / "marker").good(); }

    vy::testing::TempDir dir_{"asyncplugin"};
    // Must stay declared after dir_, whose path it uses when it is initialised.
    vy::testing::ScopedEnv markerEnv_{"VY_PLUGIN_MARKER", dir_ / "marker"};
};

TEST_F(KitFactory, SignedPluginLoadsThroughTheKitLoader) {
    PluginFactory factory;
    std::unique_ptr<PluginLoader> loader = factory.loadPlugin(plugin("signed.so"), "marker", u"");
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->name(), "marker");
    EXPECT_NE(loader->symbol("markerPluginAnswer"), nullptr);
    // No plug-in function has been called yet, so loading alone is expected to write the marker.
    EXPECT_TRUE(markerWritten());
}

int answerOf(const PluginLoader& loader) {
    auto answer = reinterpret_cast<int (*)()>(loader.symbol("markerPluginAnswer"));
    // -1 stands for a missing symbol and differs from both answers expected below.
    return answer == nullptr ? -1 : answer();
}

TEST_F(KitFactory, LoadersHeldAtOnceEachReachTheirOwnPlugin) {
    PluginFactory factory;
    std::unique_ptr<PluginLoader> first = factory.loadPlugin(plugin("signed.so"), "first", u"");
    std::unique_ptr<PluginLoader> second = factory.loadPlugin(plugin("other.so"), "second", u"");
    // Both libraries are asked for the same symbol name, so a lookup that ignored the loader would
    // give one answer twice.
    EXPECT_EQ(answerOf(*first), 42);
    EXPECT_EQ(answerOf(*second), 666);
}

TEST_F(KitFactory, RefusedPluginsThrowAndNeverRun) {
    PluginFactory factory;
    for (const char* name : {"tampered.so", "unsigned.so", "foreign.so"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)factory.loadPlugin(plugin(name), "marker", u""), modtrust::ModTrustException);
        // Checked after every refusal, so the trace names the plug-in that ran.
        EXPECT_FALSE(markerWritten());
    }
}

TEST(SignedDeliverable, CarriesTheThreeSectionsAndVerifies) {
    EXPECT_THAT(vy::testing::signedLibraryProblems(VY_SIGNED_LIBRARY, std::getenv("VY_SIGNED_ANCHORS")),
                ::testing::IsEmpty());
}

}  // namespace
}  // namespace asynciocore::code_signature::test
