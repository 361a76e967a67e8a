// The log settings of the execution manifest in the working folder.
#include <ara/manifestreader/manifest.h>

#include "LogSettings.h"

namespace ara::log::detail {

std::optional<LogSettings> readLogSettings() {
    auto opened = ara::manifestreader::OpenManifest("ExecutionManifest.json");
    if (!opened.HasValue()) return std::nullopt;
    const auto read = opened.Value()->getValue<ara::manifestreader::AppLogInfo>("");
    const ara::manifestreader::AppLogInfo info = read.HasValue() ? read.Value() : ara::manifestreader::AppLogInfo{};
    return LogSettings{info.appId, info.defaultLogLevel, info.logMode, info.logFilePath};
}

}  // namespace ara::log::detail
