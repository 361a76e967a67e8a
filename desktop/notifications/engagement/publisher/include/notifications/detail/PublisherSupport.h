#pragma once
// What the publishers share in building a notification: its content text,
// the locale key and the catalogue texts. Compiled into each publisher.

#include <string>
#include <vector>

#include "resource_core/BaseMsgID.h"

namespace notifications::detail {

// The name of the global locale's messages category; "en_US" when the query
// throws.
std::string currentLocale();

// The content text: one JSON object, compact except for the space after
// "version":, holding "version", "auto-display" and under the locale key an
// object of "user-message", the second member (secondName: "link-url" or
// "button-label") and "message-title". Texts are JSON-escaped.
std::string contentText(const std::string& locale, bool autoDisplay, const std::string& message,
                        const std::string& secondName, const std::string& second, const std::string& title);

// A catalogue text as UTF-8, holes filled by arguments in order; catalogue
// errors propagate.
std::string catalogText(const std::string& catalogue, const std::string& key,
                        std::vector<resource_core::BaseMsgID::Argument> arguments = {});

}  // namespace notifications::detail
