/*
 * Drives the glue end to end: starting and stopping the framework, loading bundles from a
 * temporary folder and writing the diagnostic log. The fixture redirects the log into lines, so
 * each test can check exactly what was reported. Every test ends with the framework stopped,
 * because it is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "vy/testing/TempDir.h"

namespace {

namespace glue = foundation::cppmicroservices;
namespace fs = std::filesystem;

class FrameworkGlue : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown must remove it before the fixture is
        // destroyed.
        glue::detail::setLogSink([this](const std::string& line) { lines.push_back(line); });
    }
    void TearDown() override {
        // Stopped first, so anything logged during the stop still reaches lines.
        glue::stopFramework();
        glue::detail::setLogSink(nullptr);
    }
    std::vector<std::string> lines;
    vy::testing::TempDir dir{"glue"};
};

TEST_F(FrameworkGlue, NoFrameworkUntilStartedAndNoneAfterStop) {
    EXPECT_FALSE(glue::getFramework());
    glue::startFramework();
    EXPECT_TRUE(glue::getFramework().GetBundleContext());
    glue::stopFramework();
    EXPECT_FALSE(glue::getFramework());
}

TEST_F(FrameworkGlue, InstallAndStartRunsTheBundlesOfTheFolder) {
    fs::copy_file(TEST_BUNDLE, dir / "test.so");
    vy::testing::writeFile(dir / "notes.txt", "not a bundle");
    // Sorted before test.so, so its failed load also shows that later bundles are still started.
    // notes.txt is passed over by its extension without a log line, which leaves one started
    // bundle and one message.
    vy::testing::writeFile(dir / "broken.so", "not an object");
    EXPECT_EQ(glue::installAndStart(fl::i18n::to_ustring(dir.path())), 1u);
    auto refs = glue::getFramework().GetBundleContext().GetServiceReferences<std::string>();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(*glue::getFramework().GetBundleContext().GetService(refs[0]), "from the bundle");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("broken.so"), std::string::npos);
}

TEST_F(FrameworkGlue, AMissingFolderStartsTheFrameworkAndLogs) {
    EXPECT_EQ(glue::installAndStart(fl::i18n::to_ustring(dir / "absent")), 0u);
    EXPECT_TRUE(glue::getFramework());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("absent"), std::string::npos);
}

TEST_F(FrameworkGlue, AssertOnFalseLogsOnlyAFailedCheck) {
    glue::detail::assertOnFalse([] { return true; }, "kept quiet");
    glue::detail::assertOnFalse([] { return false; }, "reported");
    glue::detail::logMessage([] { return std::string("a line"); });
    EXPECT_EQ(lines, (std::vector<std::string>{"reported", "a line"}));
}

}  // namespace
