#pragma once
// A file name made from a text that came from outside (a server, a file),
// safe to join to a folder.
//
//   auto name = fs_services::utils::getNormalizedFileName(folder, "Signal Tools", "zip");
//   // "Signal Tools.zip"; folder / name lies directly inside folder
//
// Path separators ("/", "\"), NUL and other control characters and every
// ".." are removed from name and extension, then leading dots; the name is
// cut so that name, dot and extension fit 255 bytes (on a UTF-8 character
// boundary). An empty extension adds no dot. Throws std::invalid_argument
// "File name is empty after normalization" when nothing is left of the name,
// and "File name leaves the folder" should the joined path not lie directly
// inside folder. Texts are UTF-8.

#include <string>

#include "fl/filesystem/path.h"

namespace fs_services::utils {

std::string getNormalizedFileName(const fl::filesystem::upath& folder, const std::string& name,
                                  const std::string& extension);

}  // namespace fs_services::utils
