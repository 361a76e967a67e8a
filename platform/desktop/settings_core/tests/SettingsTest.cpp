/*
 * Pins down the contract of the settings tree: lookup by dotted name, values kept per level,
 * refused calls, change observers, and the process-wide root with its preferences directory. Each
 * test builds its own tree with addonsTree, so values and observers set by one test do not reach
 * the next. The last test works on process-wide state and therefore sets the root back to null
 * when it is done.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"

namespace {

using settings::core::Settings;
using settings::core::SettingsValueChangeEvent;

std::shared_ptr<Settings> addonsTree() {
    auto root = Settings::createRoot();
    root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
    return root;
}

TEST(SettingsTree, FindsGroupsAndSettingsByDottedName) {
    auto root = addonsTree();
    auto group = root->getSettingsByFullName("trelvo.addons");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->fullName(), "trelvo.addons");
    EXPECT_EQ(group->name(), "addons");
    ASSERT_TRUE(root->getSettingsByFullName("trelvo.addons.InstallationFolder"));
    // A lookup is relative to the node it starts from, so the "trelvo" group is asked for the name
    // without its own part.
    ASSERT_TRUE(root->getSettingsByFullName("trelvo")->getSettingsByFullName("addons.InstallationFolder"));
    // Names match part by part: "trelvo.addon" is only a prefix of "trelvo.addons" and finds
    // nothing, and so does a name with a stray dot. The result is a null pointer, not an
    // exception.
    for (const char* missing : {"", "trelvo.", ".trelvo", "trelvo..addons", "trelvo.addon", "other"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(root->getSettingsByFullName(missing));
    }
}

TEST(SettingsTree, UserLevelWinsAndTheEmptyLevelGivesTheEffectiveValue) {
    auto group = addonsTree()->getSettingsByFullName("trelvo.addons");
    EXPECT_EQ(group->get<fl::ustring>("InstallationFolder", ""), u"");
    group->set<fl::ustring>("InstallationFolder", u"/factory", "factory");
    EXPECT_EQ(group->get<fl::ustring>("InstallationFolder", ""), u"/factory");
    group->set<fl::ustring>("InstallationFolder", u"/user", "user");
    EXPECT_EQ(group->get<fl::ustring>("InstallationFolder", ""), u"/user");
    // Reading a named level passes over the precedence, so the factory value is still there
    // beneath the user one.
    EXPECT_EQ(group->get<fl::ustring>("InstallationFolder", "factory"), u"/factory");
    group->set<fl::ustring>("InstallationFolder", u"", "user");
    EXPECT_EQ(group->get<fl::ustring>("InstallationFolder", ""), u"");
}

TEST(SettingsTree, RefusesMissingSettingsUnknownLevelsAndBadNames) {
    auto root = addonsTree();
    auto group = root->getSettingsByFullName("trelvo.addons");
    try {
        group->get<fl::ustring>("Missing", "");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Setting trelvo.addons.Missing does not exist");
    }
    EXPECT_THROW(group->set<fl::ustring>("InstallationFolder", u"x", ""), std::invalid_argument);
    EXPECT_THROW(group->get<fl::ustring>("InstallationFolder", "session"), std::invalid_argument);
    EXPECT_THROW(group->addGroup("a.b"), std::invalid_argument);
    // Groups and settings of one parent share their names, so a group cannot take the name of an
    // existing setting. EXPECT_THROW also accepts derived types, so std::invalid_argument would
    // pass here too.
    EXPECT_THROW(group->addGroup("InstallationFolder"), std::logic_error);
    EXPECT_THROW(root->getSettingsByFullName("trelvo.addons.InstallationFolder")->addSetting("x"), std::logic_error);
}

TEST(SettingsTree, ObserversAboveTheSettingHearOfRealChangesOnly) {
    auto root = addonsTree();
    std::vector<std::string> heard;
    auto id = root->getSettingsByFullName("trelvo")->addObserver(
        [&](const SettingsValueChangeEvent& e) { heard.push_back(e.settingName + "@" + e.level); });
    // This observer throws on each change, yet the set calls below must return normally and the
    // observer on "trelvo" must still be told.
    root->getSettingsByFullName("trelvo.addons.InstallationFolder")->addObserver([](const SettingsValueChangeEvent&) {
        throw std::runtime_error("observer failure stays with the observer");
    });
    auto group = root->getSettingsByFullName("trelvo.addons");
    group->set<fl::ustring>("InstallationFolder", u"/a", "user");
    group->set<fl::ustring>("InstallationFolder", u"/a", "user");
    // A change is judged within its level: the effective value stays "/a", but the factory level
    // had no such value before, so an event goes out. The three calls thus give two events, the
    // repeated user value giving none.
    group->set<fl::ustring>("InstallationFolder", u"/a", "factory");
    EXPECT_EQ(heard, (std::vector<std::string>{"trelvo.addons.InstallationFolder@user",
                                               "trelvo.addons.InstallationFolder@factory"}));
    root->getSettingsByFullName("trelvo")->removeObserver(id);
    group->set<fl::ustring>("InstallationFolder", u"/b", "user");
    EXPECT_EQ(heard.size(), 2u);
}

TEST(SettingsRoot, IsEmptyUntilInstalled) {
    // Holds only while nothing else in this process has installed a root beforehand.
    EXPECT_FALSE(settings::standalone::getSettingsRoot());
    auto root = addonsTree();
    settings::standalone::setSettingsRoot(root);
    EXPECT_EQ(settings::standalone::getSettingsRoot(), root);
    settings::standalone::setSettingsRoot(nullptr);
    EXPECT_FALSE(settings::standalone::getSettingsRoot());
    settings::core::setDefaultPreferencesDirectory(u"/home/u/.cfg/R1");
    EXPECT_EQ(settings::core::getDefaultPreferencesDirectoryUStr(), u"/home/u/.cfg/R1");
}

}  // namespace
