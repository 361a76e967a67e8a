/*
 * Builds the JSON text and the localised strings that a notification carries. Locale lookup falls
 * back to a default when it fails, whereas catalogue lookup lets its errors reach the caller.
 */
#include "notifications/detail/PublisherSupport.h"

#include "fl/i18n/MessageCatalog.h"
#include "fl/i18n/QvLocale.h"
#include "fl/i18n/utf.h"
#include "foundation/json/Value.h"

namespace notifications::detail {
namespace {

// The serialiser supplies the surrounding quotes as well as the escapes, so callers add none of
// their own.
std::string quoted(const std::string& text) { return foundation::json::serialize(foundation::json::Value(text)); }

}  // namespace

std::string currentLocale() {
    std::string locale = "en_US";
    try {
        locale = fl::i18n::QvLocale::global().name(fl::i18n::QvLocale::messages);
    } catch (...) {
        // The notification is still worth showing in the default language.
    }
    return locale;
}

std::string contentText(const std::string& locale, bool autoDisplay, const std::string& message,
                        const std::string& secondName, const std::string& second, const std::string& title) {
    // For locale "de_DE", message "Hi", second member "link-url" with "u" and title "T" the result
    // is {"version":
    // "1.0","auto-display":false,"de_DE":{"user-message":"Hi","link-url":"u","message-title":"T"}}.
    std::string out = "{\"version\": \"1.0\",\"auto-display\":";
    out += autoDisplay ? "true" : "false";
    out += ',' + quoted(locale) + ":{\"user-message\":" + quoted(message) + ',' + quoted(secondName) + ':' +
           quoted(second) + ",\"message-title\":" + quoted(title) + "}}";
    return out;
}

std::string catalogText(const std::string& catalogue, const std::string& key,
                        std::vector<resource_core::BaseMsgID::Argument> arguments) {
    const resource_core::BaseMsgID id(catalogue, key, std::move(arguments));
    return fl::i18n::to_string(fl::i18n::MessageCatalog::get_message(id));
}

}  // namespace notifications::detail
