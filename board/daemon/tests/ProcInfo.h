#pragma once
// Reading what a started process got, from /proc.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vy::daemon::test {

// A socket listening on a loopback port chosen by the kernel, opened without
// close-on-exec (as a library's sockets may be). Returns the descriptor, or
// -1; the port goes to *port.
inline int listenOnLoopback(int* port = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    if (port) *port = ntohs(addr.sin_port);
    return fd;
}

inline std::string procFile(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> nulSeparated(const std::string& text) {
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

inline std::vector<std::string> cmdline(pid_t pid) { return nulSeparated(procFile(pid, "cmdline")); }
inline std::vector<std::string> environment(pid_t pid) { return nulSeparated(procFile(pid, "environ")); }

// "soft hard" of a line of /proc/PID/limits, e.g. "Max open files".
inline std::string limit(pid_t pid, const std::string& label) {
    std::istringstream in(procFile(pid, "limits"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(label, 0) != 0) continue;
        std::istringstream fields(line.substr(label.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// A field of /proc/PID/status such as "SigIgn".
inline std::string statusField(pid_t pid, const std::string& field) {
    std::istringstream in(procFile(pid, "status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            std::string value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            return value;
        }
    }
    return "";
}

// The state letter of /proc/PID/stat (R, S, T, Z, ...); empty when gone.
inline std::string procState(pid_t pid) {
    std::string stat = procFile(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return "";
    return stat.substr(close + 2, 1);
}

inline std::string cwd(pid_t pid) {
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

// Numbers of the descriptors the process holds open.
inline std::vector<int> openDescriptors(pid_t pid) {
    std::vector<int> fds;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        fds.push_back(std::stoi(e.path().filename().string()));
    return fds;
}

}  // namespace vy::daemon::test
