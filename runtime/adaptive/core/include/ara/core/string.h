#pragma once
// Owning text of the adaptive bindings.

#include <string>

namespace ara::core {

using String = std::string;

}  // namespace ara::core
