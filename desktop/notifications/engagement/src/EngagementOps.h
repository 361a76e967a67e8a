/*
 * Runs a question-and-answer exchange with a client and turns the answer into at most one
 * notification. A call to notifications leads through the publisher to ask, which subscribes,
 * publishes the question and sleeps until onAnswer has stored the reply or time runs out. The
 * reply lives in the publisher's shouldShow, settingValue and responseReceived, all guarded by
 * responseMutex. The user's later reactions go through acknowledge and mark, which write the
 * setting and then update settingValue to match.
 */
#pragma once
// The algorithms of the two engagement publishers, written once over the
// texts that tell them apart.

#include <chrono>
#include <new>
#include <stdexcept>

#include "fl/i18n/utf.h"
#include "foundation/feature/FeatureFlags.h"
#include "foundation/json/detail/parse.h"
#include "foundation/log/DiagnosticLogger.h"
#include "notifications/detail/PublisherSupport.h"
#include "settings/standalone/SettingsRoot.h"
#include "WaitFor.h"

namespace notifications::detail {

// Initialised by position in each publisher, so a new or moved field means changing both lists.
// The pointers are kept as they are, which suits string literals.
struct EngagementNames {
    const char* serviceName;
    const char* questionTopic;
    const char* answerTopic;
    // Sent unchanged as the message body, so the text must already be JSON, quotes included.
    const char* question;
    const char* featureName;  // also the setting's name
    const char* titleKey;
    const char* messageKey;
    const char* linkKey;
    const char* notificationId;
    const char* askingRecord;
    const char* waitingRecord;
    const char* negativeRecord;
    const char* disabledRecord;
    const char* createdRecord;
};

constexpr const char* kSettingsGroup = "trelvo.engagements";
constexpr const char* kCatalogue = "engagementnotification:notifications";

using foundation::log::diagnostic_logger;
namespace msg = connector::message_service;

struct EngagementOps {
    template <class P>
    static void createService(P& self, const EngagementNames& n) {
        self.messageService = waitFor(msg::createMessageService(n.serviceName, {}));
    }

    template <class P>
    static std::shared_ptr<msg::Subscription> subscribe(P& self, const EngagementNames& n,
                                                        const diagnostic_logger& channel) {
        // The handler keeps references to the publisher and the channel, so the subscription must
        // be dropped before either goes away.
        return waitFor(self.messageService->subscribe(
            n.answerTopic, [&self, &channel](const msg::JsonMessage& m) { onAnswer(self, m, channel); }));
    }

    template <class P>
    static void onAnswer(P& self, const msg::JsonMessage& message, const diagnostic_logger& channel) {
        {
            std::lock_guard<std::mutex> lock(self.responseMutex);
            try {
                // An empty message becomes an empty string, which fails to parse and ends in the
                // error branch like other unusable answers.
                const std::string text = message.empty() ? std::string() : std::string(message.data(), message.size());
                foundation::json::Object answer;
                const char* cursor = text.data();
                // A failed read leaves the object empty, which the look-ups below refuse.
                (void)foundation::json::detail::parse_object(answer, cursor, text.data() + text.size(), false);
                foundation::json::Value v(std::move(answer));
                self.shouldShow = v["shouldShow"].getBool();
                self.settingValue = v["settingValue"].getString();
                FOUNDATION_DIAG_LOG(channel, 8,
                                    "Client response received: shouldShow=" << (self.shouldShow ? 1 : 0)
                                                                            << ", settingValue=" << self.settingValue);
            } catch (const std::exception& e) {
                FOUNDATION_DIAG_LOG(channel, 512, "Failed to parse client response: " << e.what());
                // shouldShow may already be true when reading settingValue throws, so both are
                // reset. The value "error" is neither "new" nor "acknowledged", so acknowledge
                // ignores it.
                self.shouldShow = false;
                self.settingValue = "error";
            }
            // Set after a bad answer too, so that ask returns at once instead of waiting for the
            // timeout.
            self.responseReceived = true;
        }
        // Notified after the lock is released, so the woken thread can take the mutex straight
        // away.
        self.responseCondition.notify_all();
    }

    template <class P>
    static bool ask(P& self, const EngagementNames& n, const diagnostic_logger& channel) {
        channel.log(8, n.askingRecord);
        // Declared before the lock so that it is dropped after the lock is
        // released: dropping waits for an answer being handled, and the
        // handler needs the lock.
        std::shared_ptr<msg::Subscription> subscription;
        std::unique_lock<std::mutex> lock(self.responseMutex);
        // Without this reset an answer from an earlier call would satisfy the wait below
        // immediately.
        self.responseReceived = false;
        self.shouldShow = false;
        // Subscribing comes before publishing, or a quick answer could be missed. A handler that
        // runs early blocks on the mutex until the wait releases it.
        subscription = self.subscribeToClientResponse();
        waitFor(self.messageService->publish(n.questionTopic, questionMessage(n.question)));
        channel.log(8, n.waitingRecord);
        // A fixed point on the steady clock keeps spurious wake-ups and changes of the system time
        // from stretching the wait. The time spent subscribing and publishing is not counted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(self.responseTimeoutSeconds);
        if (!self.responseCondition.wait_until(lock, deadline, [&] { return self.responseReceived; })) return false;
        FOUNDATION_DIAG_LOG(channel, 8,
                            "Client responded: " << (self.shouldShow ? "show" : "don't show") << " notification");
        return self.shouldShow;
    }

    static msg::JsonMessage questionMessage(const char* question) {
        try {
            return msg::JsonMessage(std::string(question));
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("Out of memory!");
        }
    }

    // Failures end in the log and are not reported to the caller, so acknowledge and mark update
    // settingValue whether or not the write succeeded.
    static void setSetting(const EngagementNames& n, const fl::ustring& value, const diagnostic_logger& channel) {
        try {
            auto root = settings::standalone::getSettingsRoot();
            if (!root) {
                channel.log(256, "Failed to get settings root");
                return;
            }
            auto group = root->getSettingsByFullName(kSettingsGroup);
            if (!group) {
                channel.log(256, std::string("Failed to get settings group: ") + kSettingsGroup);
                return;
            }
            group->set<fl::ustring>(n.featureName, value, "user");
        } catch (const std::exception& e) {
            FOUNDATION_DIAG_LOG(channel, 512, "Failed to set setting value: " << e.what());
        } catch (...) {
            channel.log(512, "Unknown exception occurred while setting value.");
        }
    }

    template <class P>
    static void acknowledge(P& self) {
        std::lock_guard<std::mutex> lock(self.responseMutex);
        // Acknowledging must not undo a stronger answer: after "removed" or "processed" the state
        // stays as it is.
        if (self.settingValue != "new" && self.settingValue != "acknowledged") return;
        // Called with responseMutex held; the mutex is not recursive, so the publisher's setter
        // must not lock it.
        self.setSettingValue(u"acknowledged");
        self.settingValue = "acknowledged";
    }

    // Unlike acknowledge, this overwrites the state whatever it was.
    template <class P>
    static void mark(P& self, const char* state) {
        std::lock_guard<std::mutex> lock(self.responseMutex);
        self.setSettingValue(fl::i18n::to_ustring(state));
        self.settingValue = state;
    }

    // The steps after the feature test; asks through the publisher's own slot.
    template <class P, class Ask>
    static NotificationList notifications(P& self, const std::set<std::string>& topics,
                                          const foundation::feature::IFeature& feature, const EngagementNames& n,
                                          const diagnostic_logger& channel, Ask askClient) {
        NotificationList list;
        // Exactly one topic is required because it becomes the topic of the notification built
        // below.
        if (topics.size() != 1) {
            FOUNDATION_DIAG_LOG(channel, 4, "Expected 1 topic, but received " << topics.size());
            return list;
        }
        if (!feature) {
            channel.log(4, n.disabledRecord);
            return list;
        }
        // Called without the lock, since ask takes responseMutex itself. The local tests come
        // first, so a wrong topic count or a disabled feature costs no exchange with the client.
        if (!askClient()) {
            channel.log(4, n.negativeRecord);
            return list;
        }
        std::string value;
        {
            std::lock_guard<std::mutex> lock(self.responseMutex);
            // Copied under the lock, as an answer or a user action on another thread may change it
            // while the texts are fetched.
            value = self.settingValue;
        }
        if (value != "new" && value != "acknowledged") {
            channel.log(4, "Notification not shown as the user-setting value is " + value);
            return list;
        }
        const std::string title = catalogText(kCatalogue, n.titleKey);
        const std::string message = catalogText(kCatalogue, n.messageKey);
        const std::string link = catalogText(kCatalogue, n.linkKey);
        const std::string content = contentText(self.getLocale(), false, message, "link-url", link, title);
        // An "acknowledged" setting yields a notification marked "read", and "new" yields one
        // marked "new"; other values were turned away above.
        list.emplace_back(
            nullptr, epsnotificationclient::spi::Notification(n.notificationId, *topics.begin(), content, "",
                                                              value == "acknowledged" ? "read" : "new", "", "", ""));
        channel.log(4, n.createdRecord);
        return list;
    }
};

}  // namespace notifications::detail
