// This release reads no manifest: the application is registered under the
// first logger's context id and description, at Warn by default, with DLT's
// local printing on beside the DLT daemon.
#include "LogSettings.h"

namespace ara::log::detail {

std::optional<LogSettings> readLogSettings() { return LogSettings{std::nullopt, "Warn", "Console", ""}; }

}  // namespace ara::log::detail
