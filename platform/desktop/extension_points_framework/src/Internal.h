#pragma once
#include <string>

namespace epfwk::detail {
// The bytes of an extensions file, refused past kMaxFileBytes.
std::string readExtensionsFile(const std::string& path);
}  // namespace epfwk::detail
