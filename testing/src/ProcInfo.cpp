/*
 * Reads facts about a process from its directory under /proc. The readers build a path from the
 * pid, load a whole file or list a directory, and parse the result into strings or numbers.
 * Nothing is cached, so two calls can see the process at different moments. A process that is gone
 * or may not be read gives an empty result, with no error raised.
 */
#include "vy/testing/ProcInfo.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vy::testing::proc {
namespace {

std::string path(pid_t pid, const std::string& name) { return "/proc/" + std::to_string(pid) + "/" + name; }

// Each NUL ends an item, so empty arguments are kept: "a\0\0b\0" gives "a", "" and "b". Text after
// the last NUL still counts as an item.
std::vector<std::string> nulSeparated(const std::string& text) {
    std::vector<std::string> items;
    std::string item;
    for (char c : text) {
        if (c == '\0') {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty()) items.push_back(item);
    return items;
}

}  // namespace

std::string file(pid_t pid, const std::string& name) {
    std::ifstream in(path(pid, name), std::ios::binary);
    std::ostringstream s;
    // Files in /proc report a size of zero, so the stream is read to its end.
    s << in.rdbuf();
    return s.str();
}

std::string state(pid_t pid) {
    // The name in parentheses may hold spaces and parentheses: the state follows the last one.
    const std::string stat = file(pid, "stat");
    const auto close = stat.rfind(')');
    // In "7 (a) b) S 1" the last ')' is followed by a space and then the state letter, hence the
    // step of two.
    if (close == std::string::npos || close + 2 >= stat.size()) return "";
    return stat.substr(close + 2, 1);
}

std::vector<std::string> threadNames(pid_t pid) {
    std::vector<std::string> names;
    DIR* tasks = opendir(path(pid, "task").c_str());
    if (!tasks) return names;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        // A thread that ends between the listing and this read adds an empty name.
        std::string comm = file(pid, std::string("task/") + e->d_name + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        names.push_back(comm);
    }
    closedir(tasks);
    return names;
}

std::vector<std::string> commandLine(pid_t pid) { return nulSeparated(file(pid, "cmdline")); }
std::vector<std::string> environment(pid_t pid) { return nulSeparated(file(pid, "environ")); }

std::string workingDir(pid_t pid) {
    char buf[4096];
    const std::string link = path(pid, "cwd");
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

std::vector<int> openDescriptors(pid_t pid) {
    std::vector<int> fds;
    DIR* dir = ::opendir(path(pid, "fd").c_str());
    if (!dir) return fds;
    // Listing the directory takes a descriptor itself, which would show up when a process inspects
    // itself. For other processes -1 matches no entry.
    const int own = pid == ::getpid() ? ::dirfd(dir) : -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string limit(pid_t pid, const std::string& label) {
    std::istringstream in(file(pid, "limits"));
    std::string line;
    while (std::getline(in, line)) {
        // The label must start the line. "Max open files  1024  4096  files" with the label "Max
        // open files" gives "1024 4096"; the unit is ignored.
        if (line.rfind(label, 0) != 0) continue;
        std::istringstream fields(line.substr(label.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

std::string statusField(pid_t pid, const std::string& field) {
    std::istringstream in(file(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the match, so that "Vm" does not pick up "VmRSS:".
        if (line.rfind(field + ":", 0) == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

}  // namespace vy::testing::proc
