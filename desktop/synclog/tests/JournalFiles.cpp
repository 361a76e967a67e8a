/*
 * Helpers with which the tests read an activity folder back and prepare its files. Names come from
 * a sorted listing, are filtered to activity files, then read line by line, and a line can be
 * split at its tabs. The last two set a file's age and look for open descriptors through /proc, so
 * they need Linux.
 */
#include "JournalFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fl/i18n/utf.h"

namespace settings::synclog::test {

fl::filesystem::basic_path upath(const std::string& utf8) {
    return fl::filesystem::basic_path(fl::i18n::utf8_to_ustring(utf8));
}

std::vector<std::string> fileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list and no exception.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> activityFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& n : fileNames(folder))
        if (n.rfind("activity.", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".log") == 0) names.push_back(n);
    return names;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // A last line without its line feed is returned like a finished one.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> allLines(const std::string& folder) {
    std::vector<std::string> lines;
    // Name order is number order within a session up to 999; 1000 would sort before 999.
    for (const auto& name : activityFiles(folder)) {
        auto more = readLines(folder + "/" + name);
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // A tab at the end yields an empty last field, and an empty line yields one empty field.
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

void setModificationTime(const std::string& path, long seconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + path);
}

bool openInThisProcess(const std::string& path) {
    std::error_code ec;
    // The links in /proc/self/fd hold resolved absolute paths, so the wanted path is resolved
    // before comparing.
    const auto wanted = std::filesystem::canonical(path, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkEc;
        if (std::filesystem::read_symlink(fd.path(), linkEc) == wanted) return true;
    }
    return false;
}

}  // namespace settings::synclog::test
