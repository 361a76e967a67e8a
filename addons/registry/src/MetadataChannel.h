#pragma once
// What the sources of the add-on record share: its diagnostic channel and
// the quoting of command arguments.

#include <string>

#include "foundation/log/DiagnosticLogger.h"

namespace addons::detail {

// "addons::AddOnManagementMetadata", created when the library is loaded.
foundation::log::diagnostic_logger& metadataChannel();

// text with every quote character doubled, the desktop language's escape
// inside a string literal enclosed by that character.
std::string quotedArgument(const std::string& text, char quote);

// "<command>('<argument>')" with the argument's single quotes doubled.
std::string commandWithText(const std::string& command, const std::string& argument);

}  // namespace addons::detail
