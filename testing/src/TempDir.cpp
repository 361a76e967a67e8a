/*
 * Helpers that give tests a private directory and temporary changes to the environment and working
 * directory, along with small file and port functions. The classes make their change in the
 * constructor and undo it in the destructor, so nested ones unwind in reverse order. Environment
 * and working directory belong to the whole process, so other threads see these changes too.
 */
#include "vy/testing/TempDir.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vy::testing {

TempDir::TempDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer with a closing
    // NUL.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have left read-only folders behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions through a symlink would reach its target, perhaps outside this
        // directory, so links are skipped. The iterator yields a folder before entering it, so the
        // new rights apply in time.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // The error code form keeps the destructor from throwing; what cannot be removed stays behind.
    fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) {
        // Copied before the change below, which may invalidate the pointer from getenv. Without an
        // old value old_ stays empty, and the destructor removes the variable instead of setting
        // it to "".
        old_ = v;
    }
    if (value) {
        setenv(name_.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

ScopedCwd::ScopedCwd(const std::string& dir) {
    // Saved before the move. If dir cannot be entered, the next line throws and the working
    // directory is unchanged.
    old_ = fs::current_path().string();
    fs::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    // The old directory may be gone by now, and a destructor must not throw for that.
    fs::current_path(old_, ec);
}

void writeFile(const std::string& path, const std::string& content, bool executable) {
    fs::path p(path);
    // A bare file name has no parent, and there is nothing to create for it.
    if (p.has_parent_path()) {
        fs::create_directories(p.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out << content;
    // Closed before the mode changes, so that a script or program can be run as soon as this
    // returns.
    out.close();
    if (executable) {
        chmod(path.c_str(), 0755);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Follows symlinks, so a dangling link counts as missing; a directory counts as existing.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, which getsockname then reads back.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(fd);
        throw std::runtime_error("bind failed");
    }
    int port = ntohs(addr.sin_port);
    // This releases the port, so the returned number is a suggestion and not a reservation.
    close(fd);
    return port;
}

}  // namespace vy::testing
