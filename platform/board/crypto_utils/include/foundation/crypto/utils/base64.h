#pragma once
// Base64 text (UTF-16) to bytes.
//
//     auto bytes = foundation::crypto::utils::base64Decode(u"aGVsbG8=");

#include <vector>

#include "fl/ustring.h"

namespace foundation::crypto::utils {

// The standard alphabet with "=" padding to a multiple of four characters;
// line breaks and blanks are skipped. Throws std::invalid_argument for any
// other character, misplaced padding or a cut group; an empty text gives no
// bytes.
std::vector<unsigned char> base64Decode(const fl::ustring& text);

}  // namespace foundation::crypto::utils
