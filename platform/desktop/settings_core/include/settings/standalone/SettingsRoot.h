#pragma once
// The process's settings tree as the host installs it.
//
//   settings::standalone::setSettingsRoot(settings::core::Settings::createRoot());
//   auto root = settings::standalone::getSettingsRoot();  // empty before that

#include <memory>

#include "settings/core/Settings.h"

namespace settings::standalone {

// The installed root group, or empty when none is installed.
std::shared_ptr<core::Settings> getSettingsRoot();
// Installs (or, with an empty pointer, removes) the root; safe from any thread.
void setSettingsRoot(std::shared_ptr<core::Settings> root);

}  // namespace settings::standalone
