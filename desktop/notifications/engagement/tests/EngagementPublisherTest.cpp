/*
 * Runs each test once per publisher, with a scripted client answer as input. The answer's
 * shouldShow decides whether a notification may follow, while its settingValue becomes the
 * publisher's state and picks the notification's status. User actions then move that state and
 * write it to the user setting. Further tests make the settings, the locale query and the message
 * service fail, and check what is logged, thrown or kept.
 */
#include <gmock/gmock.h>

#include "EngagementFixture.h"
#include "foundation/json/detail/parse.h"
#include "foundation/log/function_trace_scope.h"

namespace notifications::test {
namespace {

using ::testing::HasSubstr;
namespace msgsvc = connector::message_service;

using Twins = ::testing::Types<DarkTheme, OneDrive>;
template <class Twin>
using Engagement = EngagementTest<Twin>;
// In the test bodies TypeParam is DarkTheme or OneDrive. Fixture members are reached through
// this-> because the base class depends on TypeParam.
TYPED_TEST_SUITE(Engagement, Twins);

// The content is compared as text, so the member order and the one space after the version's colon
// count. The backslashes left in the string are JSON escapes.
std::string expectedContent(const std::string& locale, const std::string& stem) {
    return "{\"version\": \"1.0\",\"auto-display\":false,\"" + locale +
           "\":{\"user-message\":\"Line one\\nLine two \\\\ end\",\"link-url\":\"https://example.invalid/" + stem +
           "\",\"message-title\":\"Try \\\"dark\\\" mode\"}}";
}

TYPED_TEST(Engagement, EachSettingValueGivesItsNotificationOrItsRecord) {
    // The setting value new gives status new and acknowledged gives read. The other three give no
    // notification, even someday, a value with no meaning of its own here; the state takes it all
    // the same.
    struct Case {
        const char* setting;
        const char* status;  // null: no notification
    } cases[] = {
        {"new", "new"}, {"acknowledged", "read"}, {"removed", nullptr}, {"processed", nullptr}, {"someday", nullptr}};
    auto p = this->make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // Without this, records of an earlier case could satisfy the checks of a later one.
        this->sink_.clear();
        this->client_.answerWith(std::string("{\"shouldShow\":true,\"settingValue\":\"") + c.setting + "\"}");
        const NotificationList list = p->getNotifications({"the/topic"});
        EXPECT_EQ(p->state(), c.setting);
        if (!c.status) {
            EXPECT_TRUE(list.empty());
            EXPECT_TRUE(
                this->recorded(std::string("Notification not shown as the user-setting value is ") + c.setting));
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list.front().first, nullptr);
        const auto& n = *list.front().second;
        EXPECT_EQ(n.getId(), TypeParam::id);
        EXPECT_EQ(n.getTopic(), "the/topic");
        EXPECT_EQ(n.getStatus(), c.status);
        EXPECT_EQ(n.getContent(), expectedContent("en_US", TypeParam::keyStem));
        for (const auto& empty : {n.getCategory(), n.getSource(), n.getCreated(), n.getExpires()}) EXPECT_EQ(empty, "");
        EXPECT_TRUE(this->recorded(TypeParam::created));
        EXPECT_TRUE(this->recorded(TypeParam::asking));
        EXPECT_TRUE(this->recorded(TypeParam::waiting));
        EXPECT_TRUE(this->recorded("Client responded: show notification"));
        // The bool is written as 1 in this record, not as true.
        EXPECT_TRUE(this->recorded(std::string("Client response received: shouldShow=1, settingValue=") + c.setting));
        // The content reads back as JSON with the texts unescaped.
        foundation::json::Object o;
        const std::string& text = n.getContent();
        const char* cursor = text.data();
        // The last argument forbids comments, so the content has to be plain JSON.
        ASSERT_EQ(foundation::json::detail::parse_object(o, cursor, text.data() + text.size(), false), 0);
        EXPECT_EQ(o.at("en_US").getObject().at("message-title").getString(), "Try \"dark\" mode");
        EXPECT_EQ(o.at("en_US").getObject().at("user-message").getString(), "Line one\nLine two \\ end");
    }
    const auto questions = this->client_.questions();
    // Five cases, five questions: the client is asked even where no notification follows, as the
    // setting value is known only from its answer.
    ASSERT_EQ(questions.size(), 5u);
    for (const auto& q : questions) EXPECT_EQ(q, TypeParam::questionText);
}

TYPED_TEST(Engagement, NegativeVerdictGivesNothing) {
    auto p = this->make();
    // The value new would give a notification by itself, so the empty list comes from shouldShow
    // alone. The state still takes the value.
    this->client_.answerWith(R"({"shouldShow":false,"settingValue":"new"})");
    EXPECT_TRUE(p->getNotifications({"t"}).empty());
    EXPECT_TRUE(this->recorded(TypeParam::negative));
    EXPECT_TRUE(this->recorded("Client responded: don't show notification"));
    EXPECT_EQ(p->state(), "new");
}

TYPED_TEST(Engagement, FeatureOffOrNotOneTopicAsksNoClient) {
    auto p = this->make();
    this->client_.answerWith(R"({"shouldShow":true,"settingValue":"new"})");
    // Counted after the publisher is made, so only the calls below can change it.
    const auto before = msgsvc::testing::publishedCount(TypeParam::question);
    EXPECT_TRUE(p->getNotifications({}).empty());
    EXPECT_TRUE(p->getNotifications({"a", "b"}).empty());
    EXPECT_TRUE(this->recorded("Expected 1 topic, but received 0"));
    EXPECT_TRUE(this->recorded("Expected 1 topic, but received 2"));
    foundation::feature::testing::setFeature(TypeParam::feature, false);
    EXPECT_TRUE(p->getNotifications({"t"}).empty());
    EXPECT_TRUE(this->recorded(TypeParam::disabled));
    // A flag that doesn't exist must act like one that is off.
    foundation::feature::testing::removeFeature(TypeParam::feature);
    EXPECT_TRUE(p->getNotifications({"t"}).empty());
    EXPECT_EQ(msgsvc::testing::publishedCount(TypeParam::question), before);
    EXPECT_TRUE(this->client_.questions().empty());
}

TYPED_TEST(Engagement, UnreadableAnswersAreANegativeVerdictWithStateError) {
    // The verdict is read as a bool first, then the setting as a string. Junk, cut-off text, an
    // empty message and an array hold no shouldShow member, hence "undefined to bool" for all
    // four. A plain JSON number is held as a double, hence "double to string" for 5.
    struct Case {
        const char* name;
        std::optional<msgsvc::JsonMessage> answer;
        const char* why;
    } cases[] = {
        {"not JSON", msgsvc::JsonMessage("yes please"), "invalid conversion: undefined to bool"},
        {"cut short", msgsvc::JsonMessage(R"({"shouldShow":true,"settingValue":"new")"),
         "invalid conversion: undefined to bool"},
        {"empty message", msgsvc::JsonMessage(), "invalid conversion: undefined to bool"},
        {"verdict a text", msgsvc::JsonMessage(R"({"shouldShow":"true","settingValue":"new"})"),
         "invalid conversion: string to bool"},
        {"no setting", msgsvc::JsonMessage(R"({"shouldShow":true})"), "invalid conversion: undefined to string"},
        {"setting a number", msgsvc::JsonMessage(R"({"shouldShow":true,"settingValue":5})"),
         "invalid conversion: double to string"},
        {"an array", msgsvc::JsonMessage(R"([true,"new"])"), "invalid conversion: undefined to bool"},
    };
    auto p = this->make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Going back to new first shows that the error state comes from this case's answer, not
        // from the one before.
        this->reach(*p, "new");
        this->sink_.clear();
        this->client_.answerWith(c.answer);
        EXPECT_TRUE(p->getNotifications({"t"}).empty());
        EXPECT_EQ(p->state(), "error");
        EXPECT_TRUE(this->recorded(std::string("Failed to parse client response: ") + c.why));
        EXPECT_TRUE(this->recorded(TypeParam::negative));
    }
}

TYPED_TEST(Engagement, NoAnswerInTimeLeavesTheStateAlone) {
    auto p = this->make();
    this->reach(*p, "acknowledged");
    this->sink_.clear();
    this->client_.answerWith(std::nullopt);
    // With zero seconds the test needn't sit through the real timeout. It is set after reach(),
    // whose own exchange needs time for an answer.
    p->setTimeout(0);
    EXPECT_TRUE(p->getNotifications({"t"}).empty());
    EXPECT_EQ(p->state(), "acknowledged");
    // Silence is not a refusal: the list is empty too, but the old state stays and no refusal is
    // recorded. An unreadable answer, by contrast, sets the state to error.
    EXPECT_FALSE(this->recorded("Client responded: don't show notification"));
}

TYPED_TEST(Engagement, UserActionsMoveTheStateAndWriteTheUserSetting) {
    auto p = this->make();
    p->acknowledge("any");  // empty state: nothing
    EXPECT_EQ(p->state(), "");
    EXPECT_EQ(this->userSetting(), u"");

    this->reach(*p, "new");
    p->acknowledge("x");
    EXPECT_EQ(p->state(), "acknowledged");
    EXPECT_EQ(this->userSetting(), u"acknowledged");
    // Only the user level is written; the factory level stays empty.
    EXPECT_EQ(this->group_->template get<fl::ustring>(TypeParam::feature, "factory"), u"");

    p->remove("x");
    EXPECT_EQ(p->state(), "removed");
    EXPECT_EQ(this->userSetting(), u"removed");
    // The stored value is already removed, so writing it again would go unseen. The marker makes
    // any write show.
    this->group_->template set<fl::ustring>(TypeParam::feature, u"marker", "user");
    p->acknowledge("x");  // removed: nothing written
    EXPECT_EQ(p->state(), "removed");
    EXPECT_EQ(this->userSetting(), u"marker");

    p->process("x");
    EXPECT_EQ(p->state(), "processed");
    EXPECT_EQ(this->userSetting(), u"processed");
    // The word error passes as an ordinary setting value, so no broken answer is needed to get
    // this state.
    this->reach(*p, "error");
    p->remove("x");
    EXPECT_EQ(this->userSetting(), u"removed");
}

// No state is reached first: remove() works from the empty state, where acknowledge() does
// nothing. The second and third cases start from removed and still try to write.
TYPED_TEST(Engagement, SettingFailuresAreLoggedAndTheStateStillChanges) {
    auto p = this->make();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* record;
    } cases[] = {
        {"no group",
         [] {
             auto root = settings::core::Settings::createRoot();
             root->addGroup("trelvo");
             settings::standalone::setSettingsRoot(root);
         },
         "Failed to get settings group: trelvo.engagements"},
        {"no root", [] { settings::standalone::setSettingsRoot(nullptr); }, "Failed to get settings root"},
        {"set fails",
         [] {
             auto root = settings::core::Settings::createRoot();
             // The group exists but lacks the publisher's setting, so it is the write that fails.
             root->addGroup("trelvo")->addGroup("engagements");
             settings::standalone::setSettingsRoot(root);
         },
         "Failed to set setting value: Setting trelvo.engagements."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        this->sink_.clear();
        p->remove("x");
        EXPECT_EQ(p->state(), "removed");
        bool found = false;
        // A prefix match, because the set failure's record goes on with the setting's name, which
        // differs between the publishers.
        for (const auto& r : this->records()) found = found || r.rfind(c.record, 0) == 0;
        EXPECT_TRUE(found);
    }
}

TYPED_TEST(Engagement, LocaleKeyFollowsTheMessagesCategory) {
    auto p = this->make();
    fl::i18n::QvLocale de;
    de.setName(fl::i18n::QvLocale::messages, "de_DE");
    fl::i18n::QvLocale::setGlobal(de);
    EXPECT_EQ(p->getLocale(), "de_DE");
    this->client_.answerWith(R"({"shouldShow":true,"settingValue":"new"})");
    auto list = p->getNotifications({"t"});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().second->getContent(), expectedContent("de_DE", TypeParam::keyStem));
    // The German locale is still set here, so en_US is the fallback for a failed query.
    fl::i18n::testing::setGlobalQueryFails(true);
    EXPECT_EQ(p->getLocale(), "en_US");
}

TYPED_TEST(Engagement, TracedOperationsAndFailuresOfTheService) {
    auto p = this->make();
    this->client_.answerWith(R"({"shouldShow":true,"settingValue":"new"})");
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Publish, msgsvc::testing::Outcome::Exception, "down");
    EXPECT_THROW(p->getNotifications({"t"}), std::runtime_error);
    const auto records = this->sink_.records();
    ASSERT_FALSE(records.empty());
    // The trace of leaving the call is the last record, and it is marked when an exception caused
    // the exit.
    EXPECT_THAT(records.back().text, HasSubstr("getNotifications"));
    EXPECT_THAT(records.back().text, HasSubstr(" [throw]"));
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Subscribe, msgsvc::testing::Outcome::Cancelled);
    EXPECT_THROW(p->getNotifications({"t"}), std::runtime_error);
    // Clears the outcomes set above, while the scripted answer stays in force for the next call.
    msgsvc::testing::reset();
    // The lock and the subscription were released on the way out.
    EXPECT_EQ(p->getNotifications({"t"}).size(), 1u);
    this->sink_.clear();
    p->acknowledge("x");
    // The first record is the one made on entry, before the action logs anything itself.
    EXPECT_THAT(this->sink_.records().front().text, HasSubstr("acknowledge"));
    EXPECT_EQ(this->sink_.records().front().level, foundation::log::function_trace_scope::entryLevel);
}

TYPED_TEST(Engagement, CreatingTheServiceCanFail) {
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::Exception, "no bridge");
    // The outer parentheses make this an expression that builds a temporary; without them it could
    // be read as a declaration.
    EXPECT_THROW((typename TypeParam::Publisher(std::nullopt)), std::runtime_error);
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::NoState);
    // A future without state ends the process instead of throwing. EXPECT_DEATH runs the
    // constructor in a child process, so the test itself goes on.
    EXPECT_DEATH((typename TypeParam::Publisher(std::nullopt)), "Future state must be valid.");
}

TYPED_TEST(Engagement, AGivenServiceIsUsedAndNoneCreated) {
    auto service = msgsvc::createMessageService("mine", {}).getValidState()->getResult();
    // Set once the service exists: from here on creating another would throw, so building the
    // probe shows that it takes the one given.
    msgsvc::testing::setOutcome(msgsvc::testing::Operation::Create, msgsvc::testing::Outcome::Exception);
    Probe<typename TypeParam::Publisher> p(std::nullopt, service);
    msgsvc::testing::reset();
    this->client_.answerWith(R"({"shouldShow":true,"settingValue":"new"})");
    EXPECT_TRUE(TypeParam::ask(p));
}

}  // namespace
}  // namespace notifications::test
