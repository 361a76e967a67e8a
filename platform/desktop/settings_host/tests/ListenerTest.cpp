/*
 * Checks that listeners are called on the notifier thread, in order, and no longer after
 * disconnect. The tests change settings on their own thread and call waitForPendingNotifications
 * before looking at what the handlers recorded.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <string>
#include <vector>

#include "settings/in_trelvo/Listener.h"

namespace {

using settings::core::Settings;
using settings::core::SettingsValueChangeEvent;

std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SettingsListener, DeliversEachChangeInOrderOnTheNotifierThread) {
    auto root = Settings::createRoot();
    auto group = root->addGroup("trelvo")->addGroup("addons");
    group->addSetting("InstallationFolder");
    group->addSetting("Other");
    std::mutex m;
    std::vector<std::string> heard;
    settings::in_trelvo::addListener(root->getSettingsByFullName("trelvo.addons.InstallationFolder"),
                                     [&](const SettingsValueChangeEvent& e) {
                                         // The handler runs on the notifier thread while the
                                         // vector belongs to the test's thread, hence the mutex on
                                         // both sides.
                                         std::lock_guard<std::mutex> lock(m);
                                         heard.push_back(currentThreadName() + " " + e.settingName);
                                         // Thrown after recording, so the second entry in the
                                         // expected list shows that the thread survived the first
                                         // failure.
                                         throw std::runtime_error("does not stop later deliveries");
                                     });
    group->set<fl::ustring>("InstallationFolder", u"/a", "user");
    // The listener sits on InstallationFolder alone, so this change to its neighbour must leave no
    // entry.
    group->set<fl::ustring>("Other", u"/x", "user");
    group->set<fl::ustring>("InstallationFolder", u"/b", "user");
    settings::in_trelvo::waitForPendingNotifications();
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(heard, (std::vector<std::string>{"SettingsNotify trelvo.addons.InstallationFolder",
                                               "SettingsNotify trelvo.addons.InstallationFolder"}));
}

TEST(SettingsListener, DisconnectStopsLaterDeliveries) {
    auto root = Settings::createRoot();
    auto group = root->addGroup("g");
    group->addSetting("s");
    int calls = 0;
    // Registered on the group, it hears of changes to the setting below. The plain int needs no
    // lock of its own: the wait passes through the notifier's mutex after the delivery, which
    // orders the increment before the read.
    auto connection = settings::in_trelvo::addListener(group, [&](const SettingsValueChangeEvent&) { ++calls; });
    group->set<fl::ustring>("s", u"1", "user");
    settings::in_trelvo::waitForPendingNotifications();
    connection.disconnect();
    group->set<fl::ustring>("s", u"2", "user");
    // Gives a delivery that was wrongly posted the time to raise the count before it is checked.
    settings::in_trelvo::waitForPendingNotifications();
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(settings::in_trelvo::addListener(nullptr, [](const SettingsValueChangeEvent&) {}),
                 std::invalid_argument);
}

}  // namespace
