/*
 * Lets one set of tests run against two publishers by giving each a struct of message paths, ids
 * and expected record texts. The fixture's constructor writes a catalogue file, builds a settings
 * tree, turns the feature on and opens the log channel, all before a publisher is made. A test
 * then scripts the client's answer, asks the publisher, and reads the outcome from its state, the
 * user setting and the captured records. The destructor resets the message service, locale,
 * settings root, catalogue root and log mask.
 */
#pragma once
// What the engagement publisher tests share: the two twins' texts, real
// catalogue files, a settings tree, the feature switch, captured records and
// the scripted client.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ScriptedClient.h"
#include "fl/i18n/MessageCatalog.h"
#include "fl/i18n/QvLocale.h"
#include "foundation/feature/FeatureFlags.h"
#include "foundation/log/DiagnosticLogger.h"
#include "notifications/DarkThemeNotificationPublisher.h"
#include "notifications/OneDriveNotificationPublisher.h"
#include "settings/standalone/SettingsRoot.h"
#include "vy/testing/TempDir.h"

namespace notifications::test {

// A publisher with its state in reach of the test.
template <class P>
class Probe : public P {
public:
    using P::P;
    // The copy is made while the lock is held, so a later answer can't change the returned string.
    // A thread that already holds responseMutex must not call this, as std::mutex is not
    // recursive.
    std::string state() {
        std::lock_guard<std::mutex> lock(this->responseMutex);
        return this->settingValue;
    }
    // Takes no lock, so it belongs between requests, not during one.
    void setTimeout(int seconds) { this->responseTimeoutSeconds = seconds; }
};

struct DarkTheme {
    using Publisher = DarkThemeNotificationPublisher;
    static constexpr const char* question = "/darkThemeNotification/shouldShowNotification";
    static constexpr const char* answer = "/darkThemeNotification/shouldShowNotificationResponse";
    // The inner quotes are part of the expected text, which is that of a JSON string.
    static constexpr const char* questionText = "\"darktheme\"";
    static constexpr const char* feature = "DarkThemeNotification";
    static constexpr const char* id = "darktheme_notification";
    static constexpr const char* channel = "notifications::local_notification_publisher::dark_theme_notification";
    // With Title, Msg or Url added it forms the catalogue keys, such as
    // darkThemeNotificationTitle; it also ends the link.
    static constexpr const char* keyStem = "darkThemeNotification";
    static constexpr const char* disabled = "DarkThemeNotification feature is disabled";
    static constexpr const char* negative = "Failed to get response from dark theme client";
    static constexpr const char* created = "Dark theme notification created successfully";
    static constexpr const char* asking = "Checking with client about dark theme notification";
    static constexpr const char* waiting = "Waiting for client response about dark theme notification";
    static bool ask(Publisher& p) { return p.shouldShowDarkThemeNotification(); }
};

// Must offer the same member names as DarkTheme, since the typed tests are compiled against both.
struct OneDrive {
    using Publisher = OneDriveNotificationPublisher;
    static constexpr const char* question = "/oneDriveNotification/shouldShowNotification";
    static constexpr const char* answer = "/oneDriveNotification/shouldShowNotificationResponse";
    static constexpr const char* questionText = "\"onedrive\"";
    static constexpr const char* feature = "OneDriveNotification";
    static constexpr const char* id = "onedrive_notification";
    static constexpr const char* channel = "notifications::local_notification_publisher::one_drive_notification";
    static constexpr const char* keyStem = "oneDriveNotification";
    static constexpr const char* disabled = "OneDriveNotification feature is disabled";
    // Names no feature, unlike the dark theme text, so it can't be had by swapping names.
    static constexpr const char* negative = "Failed to get response from client";
    static constexpr const char* created = "OneDrive notification created successfully";
    static constexpr const char* asking = "Checking with client about one drive notification";
    static constexpr const char* waiting = "Waiting for client response about one drive notification";
    static bool ask(Publisher& p) { return p.shouldShowOneDriveNotification(); }
};

template <class Twin>
class EngagementTest : public ::testing::Test {
protected:
    using Publisher = Probe<typename Twin::Publisher>;

    EngagementTest() {
        ::mkdir((catalogs_ / "engagementnotification").c_str(), 0755);
        const std::string stem = Twin::keyStem;
        // The file holds backslash-n and a double backslash as escapes, and bare quotes in the
        // title. Read back from the notification they must be a newline, one backslash and quotes.
        vy::testing::writeFile(catalogs_ / "engagementnotification/notifications.msgcat",
                               stem + "Title=Try \"dark\" mode\n" + stem + "Msg=Line one\\nLine two \\\\ end\n" + stem +
                                   "Url=https://example.invalid/" + stem + "\n");
        fl::i18n::MessageCatalog::setCatalogRoot(catalogs_.path());
        root_ = settings::core::Settings::createRoot();
        group_ = root_->addGroup("trelvo")->addGroup("engagements");
        group_->addSetting("DarkThemeNotification");
        group_->addSetting("OneDriveNotification");
        settings::standalone::setSettingsRoot(root_);
        // Set anew for each test, because a test may switch the flag off or remove it.
        foundation::feature::testing::setFeature(Twin::feature, true);
        foundation::log::setLevelMask(Twin::channel, 0xFFFFFFFF);
    }
    ~EngagementTest() override {
        // Also clears outcomes that a test has left set, as CreatingTheServiceCanFail does.
        connector::message_service::testing::reset();
        fl::i18n::testing::setGlobalQueryFails(false);
        fl::i18n::QvLocale::setGlobal(fl::i18n::QvLocale());
        settings::standalone::setSettingsRoot(nullptr);
        fl::i18n::MessageCatalog::setCatalogRoot("");
        foundation::log::setLevelMask(Twin::channel, foundation::log::defaultLevelMask);
    }

    // Gives no service, so the publisher creates its own.
    std::unique_ptr<Publisher> make() { return std::make_unique<Publisher>(std::nullopt); }

    std::vector<std::string> records() const { return sink_.texts(Twin::channel); }
    // Compares whole record texts, so a changed wording in the publisher must be followed here.
    bool recorded(const std::string& text) const {
        for (const auto& r : records())
            if (r == text) return true;
        return false;
    }
    std::u16string userSetting() const { return group_->get<fl::ustring>(Twin::feature, "user"); }

    // Puts the publisher into a state by a client answer.
    void reach(Publisher& p, const std::string& state) {
        // A refusal still carries a setting value, so the state moves without a notification. The
        // state goes into the JSON unescaped and must hold no quotes or backslashes. A failed
        // ASSERT ends only this helper, not the calling test.
        client_.answerWith("{\"shouldShow\":false,\"settingValue\":\"" + state + "\"}");
        ASSERT_FALSE(Twin::ask(p));
        ASSERT_EQ(p.state(), state);
    }

    vy::testing::TempDir catalogs_{"catalogs"};
    std::shared_ptr<settings::core::Settings> root_;
    std::shared_ptr<settings::core::Settings> group_;
    foundation::log::CaptureSink sink_;
    ScriptedClient client_{Twin::question, Twin::answer};
};

}  // namespace notifications::test
