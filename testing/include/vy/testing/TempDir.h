#pragma once
// Temporary folders, environment overrides and small file helpers for tests.

#include <optional>
#include <string>

namespace vy::testing {

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "vytest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets (or unsets, with nullopt) an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary HOME for the scope.
class TempHome {
public:
    TempHome() : dir_("home"), env_("HOME", dir_.path()) {}
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

private:
    TempDir dir_;
    ScopedEnv env_;
};

// Changes the working folder for a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

private:
    std::string old_;
};

// A working folder of its own for the scope.
class TempCwd {
public:
    TempCwd() : dir_("cwd"), cwd_(dir_.path()) {}
    const std::string& path() const { return dir_.path(); }
    std::string operator/(const std::string& rel) const { return dir_ / rel; }

private:
    TempDir dir_;
    ScopedCwd cwd_;
};

void writeFile(const std::string& path, const std::string& content, bool executable = false);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A TCP port on loopback that nothing listened on a moment ago.
int freeTcpPort();

}  // namespace vy::testing
