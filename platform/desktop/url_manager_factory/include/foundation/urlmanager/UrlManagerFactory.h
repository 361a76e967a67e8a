#pragma once
// Makes the URL manager of the process's configuration.

#include <memory>

#include "foundation/urlmanager/UrlManager.h"

namespace foundation::urlmanager {

// A manager that answers from the configuration as it stands at each call.
std::unique_ptr<UrlManager> createUrlManager();

}  // namespace foundation::urlmanager
