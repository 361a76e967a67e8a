#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "asynciocore/code_signature/PluginFactory.h"
#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"
#include "vy/testing/TempDir.h"

namespace asynciocore::code_signature::test {
namespace {

namespace cv = foundation::codesigning_verifier;

std::u16string plugin(const std::string& name) {
    return fl::i18n::utf8_to_ustring(std::string(std::getenv("VY_TEST_PLUGINS")) + "/" + name);
}

class KitFactory : public ::testing::Test {
protected:
    void SetUp() override { foundation::certificates::TrustStore::setDefaultAnchorFile(std::getenv("VY_TEST_CA")); }
    bool markerWritten() const { return std::ifstream(dir_ / "marker").good(); }

    vy::testing::TempDir dir_{"asyncplugin"};
    vy::testing::ScopedEnv markerEnv_{"VY_PLUGIN_MARKER", dir_ / "marker"};
};

TEST_F(KitFactory, SignedPluginLoadsThroughTheKitLoader) {
    PluginFactory factory;
    std::unique_ptr<PluginLoader> loader = factory.loadPlugin(plugin("signed.so"), "marker", u"");
    ASSERT_TRUE(loader);
    EXPECT_EQ(loader->name(), "marker");
    EXPECT_NE(loader->symbol("markerPluginAnswer"), nullptr);
    EXPECT_TRUE(markerWritten());
}

TEST_F(KitFactory, RefusedPluginsThrowAndNeverRun) {
    PluginFactory factory;
    for (const char* name : {"tampered.so", "unsigned.so", "foreign.so"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)factory.loadPlugin(plugin(name), "marker", u""), modtrust::ModTrustException);
        EXPECT_FALSE(markerWritten());
    }
}

std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
    std::string out;
    std::array<char, 4096> buffer;
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
    return out;
}

TEST(SignedDeliverable, CarriesTheThreeSectionsAndVerifies) {
    const std::string library = VY_SIGNED_LIBRARY;
    const std::string sections = run("readelf -W -S '" + library + "'");
    for (const char* name : {".certificate", ".cachain", ".signature"})
        EXPECT_NE(sections.find(name), std::string::npos) << name;

    vy::testing::TempDir dir("signedlib");
    run("objcopy --dump-section .certificate='" + (dir / "cert.pem") + "' '" + library + "' '" + (dir / "copy.so") +
        "'");
    EXPECT_NE(run("openssl x509 -noout -subject -in '" + (dir / "cert.pem") + "'").find("subject="), std::string::npos);

    foundation::certificates::TrustStore anchors(std::getenv("VY_SIGNED_ANCHORS"));
    auto status = cv::verifyCodesignedBinary(
        fl::i18n::utf8_to_ustring(library),
        cv::createPinningVerifier(cv::PinningVersion::getLatestAttributePinningVersion()), anchors);
    EXPECT_TRUE(status.isProperlyCodesigned()) << status.getErrorCode().value();
}

}  // namespace
}  // namespace asynciocore::code_signature::test
