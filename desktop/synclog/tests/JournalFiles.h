#pragma once
// Reading an activity folder back in tests.

#include <string>
#include <vector>

#include "fl/filesystem/path.h"

namespace settings::synclog::test {

fl::filesystem::basic_path upath(const std::string& utf8);

// File names in the folder, sorted; "." and ".." left out.
std::vector<std::string> fileNames(const std::string& folder);
// The names that look like activity files, sorted.
std::vector<std::string> activityFiles(const std::string& folder);
// The lines of a file, without their line feeds.
std::vector<std::string> readLines(const std::string& path);
// Every line of every activity file of the folder, files in name order.
std::vector<std::string> allLines(const std::string& folder);
std::vector<std::string> splitFields(const std::string& line);
// Sets a file's modification (and access) time, in seconds since the epoch.
void setModificationTime(const std::string& path, long seconds);
// Whether this process holds a descriptor on the file.
bool openInThisProcess(const std::string& path);

}  // namespace settings::synclog::test
