#pragma once
// The suite's UTF-16 text type.

#include <string>

namespace fl {

using ustring = std::u16string;

}  // namespace fl
