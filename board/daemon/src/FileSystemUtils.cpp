/*
 * Creates, moves, copies and removes folder trees, unpacks packages and runs outside programs
 * without a shell. Failures of the file system calls come back as return values, because the
 * std::filesystem calls take an error_code instead of throwing. RunCommand forks a helper
 * (runHelper), which forks again for the program itself; the program's output comes back over one
 * pipe and its wait status over a second. The two name checks at the end look at text alone and do
 * not touch the disk.
 */
#include "FileSystemUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "Configuration.h"
#include "PackageUnpack.h"
#include "vy/internal/UniqueFd.h"

namespace vy::daemon {
namespace fs = std::filesystem;
namespace {

// In the forked helper: only async-signal-safe calls from here on.
[[noreturn]] void runHelper(const char* program, char* const* argv, int outFd, int statusFd) {
    // An ignored SIGCHLD is inherited across fork, and waitpid would then fail with ECHILD and
    // lose the status.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGCHLD, &dfl, nullptr);
    // Encoded as a wait status: WIFEXITED holds and WEXITSTATUS gives 127, so a failed fork below
    // counts as a failed command.
    int status = 127 << 8;  // as if exec had failed
    pid_t pid = ::fork();
    if (pid == 0) {
        // A signal mask survives exec; without this the program would start with the calling
        // thread's blocked signals.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Standard error is left as inherited, so it does not become part of the collected output.
        int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0) ::_exit(127);
        ::execv(program, argv);
        ::_exit(127);
    }
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The status travels through the pipe because the daemon cannot wait for the helper's exit
    // code while it ignores SIGCHLD.
    ssize_t put = ::write(statusFd, &status, sizeof status);
    ::_exit(put == static_cast<ssize_t>(sizeof status) ? 0 : 1);
}

}  // namespace

std::size_t FileSystemUtils::RemoveDirectory(const std::string& path) {
    std::error_code ec;
    std::uintmax_t removed = fs::remove_all(path, ec);
    if (ec) {
        DaemonLogger().LogError() << ("Unable to remove " + path + ": " + ec.message());
        // On error remove_all returns the largest uintmax_t, which must not be printed or returned
        // as a count.
        removed = 0;
    }
    std::cout << "FileSystemUtils::RemoveDirectory Removed " << removed << " files" << std::endl;
    return static_cast<std::size_t>(removed);
}

bool FileSystemUtils::CreateDirectories(const std::string& path) {
    std::error_code ec;
    // create_directories returns false when it had nothing to create, so an existing path is
    // answered first.
    if (fs::exists(path, ec)) return true;
    return fs::create_directories(path, ec) && !ec;
}

bool FileSystemUtils::MoveDirectory(const std::string& from, const std::string& to) {
    std::string ignored;
    return MoveDirectory(from, to, ignored);
}

bool FileSystemUtils::MoveDirectory(const std::string& from, const std::string& to, std::string& errorText) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    errorText = std::strerror(errno);
    return false;
}

bool FileSystemUtils::CopyDirectory(const std::string& from, const std::string& to) {
    std::error_code ec;
    // Links are copied as links. No overwrite option is given, so a file already present at the
    // target is an error; what was copied before it stays.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

bool FileSystemUtils::RunCommand(const std::string& program, const std::vector<std::string>& args,
                                 std::string& output) {
    output.clear();
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argvText, which must not change from here on. All of this is built
    // before the fork, since the helper may not allocate.
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    internal::Pipe out;
    internal::Pipe status;
    if (internal::openPipe(out) != 0 || internal::openPipe(status) != 0) return false;
    pid_t helper = ::fork();
    if (helper < 0) return false;
    if (helper == 0) runHelper(program.c_str(), argv.data(), out.writeEnd.get(), status.writeEnd.get());
    // While the parent held its own write ends, the reads below would never reach end of file.
    out.writeEnd.reset();
    status.writeEnd.reset();

    char buffer[4096];
    // The output is drained before the status is read: a program that fills the pipe would
    // otherwise block, and the helper would never get to report.
    for (;;) {
        ssize_t got = ::read(out.readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int childStatus = -1;
    ssize_t got;
    do {
        got = ::read(status.readEnd.get(), &childStatus, sizeof childStatus);
    } while (got < 0 && errno == EINTR);
    // The helper is reaped by the system while SIGCHLD is ignored, else here.
    while (::waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Exit status 1 arrives as 256 and gives false; so do death by a signal and a helper that
    // ended without writing a full status.
    return got == static_cast<ssize_t>(sizeof childStatus) && WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
}

bool FileSystemUtils::ExtractZipFile(const std::string& archive, const std::string& folder, std::string& output) {
    std::string error;
    bool ok = UnpackPackage(archive, folder, output, error);
    if (!ok) output += "error: " + error + "\n";
    // The lines an unzip run would give, so the log reads the same.
    std::cout << "FileSystemUtils::ExtractZipFile sCmd is unzip " << archive << " -d " << folder << std::endl;
    std::cout << "FileSystemUtils::ExtractZipFile bRet is " << (ok ? 1 : 0) << std::endl;
    std::cout << "FileSystemUtils::ExtractZipFile sOut is " << output << std::endl;
    return ok;
}

bool IsPackageFolderName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A slash is refused like any character outside the set, so an accepted name is one path
    // component: "app-1.2" passes, "a/b" does not.
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

bool IsDirectChildOf(const std::string& folder, const std::string& path) {
    // With folder "/a/", "/a/b" leaves "b" and passes, "/a/b/c" leaves "b/c" and fails, and "/a/"
    // itself fails the size test.
    return !folder.empty() && folder.back() == '/' && path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0 && IsPackageFolderName(path.substr(folder.size()));
}

}  // namespace vy::daemon
