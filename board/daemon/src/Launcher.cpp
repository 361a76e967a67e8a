/*
 * Starts programs under resource limits, tests whether a local TCP port can be bound, and reads
 * package descriptions. StartProcess prepares its data, forks, and then steers the child over two
 * pipes: "go" holds the child back until the parent has its pidfd, and "status" carries an error
 * number back if a step up to exec fails. On success the caller receives a ProcessHandle made from
 * the process id and the pidfd. ReadPackageDescription reports problems by throwing, the other
 * functions by their return value and an error argument.
 */
#include "Launcher.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fcntl.h>
#include <linux/close_range.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Configuration.h"
#include "vy/internal/UniqueFd.h"

extern char** environ;

namespace vy::daemon {

// Soft equals hard in both entries, so an unprivileged program cannot raise its own limit again.
UlimitsConfigurator::UlimitsConfigurator()
    : table_{{OpenFiles, {200, 200}}, {AddressSpace, {4096409600u, 4096409600u}}} {}

// Changes the calling process, so StartProcess calls it in the child and the daemon keeps its own
// limits. On false, errno still holds the reason.
bool UlimitsConfigurator::SetLimit(std::int32_t kind, const LimitPair& limit) {
    int resource;
    switch (kind) {
    case AddressSpace: resource = RLIMIT_AS; break;
    case CoreFileSize: resource = RLIMIT_CORE; break;
    case ProcessorTime: resource = RLIMIT_CPU; break;
    case DataSegment: resource = RLIMIT_DATA; break;
    case OpenFiles: resource = RLIMIT_NOFILE; break;
    case Stack: resource = RLIMIT_STACK; break;
    // An unmapped kind counts as success, so it does not stop a launch.
    default: return true;
    }
    rlimit value{static_cast<rlim_t>(limit.soft), static_cast<rlim_t>(limit.hard)};
    return ::setrlimit(resource, &value) == 0;
}

namespace {

// Descriptors of the daemon (its DDS sockets above all) must not stay open in
// an application: a listening socket held by it would keep a restarted daemon
// from binding its control port. Marked close-on-exec rather than closed, so
// the status pipe still reports a failed exec. Runs in the forked child.
void keepDescriptorsFromProgram(int upTo) {
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    // Standard input, output and error (0 to 2) stay open for the program. Numbers that are not
    // open fail F_GETFD and are passed over.
    for (int fd = 3; fd < upTo; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Highest descriptor number to walk when close_range is not available.
int descriptorBound() {
    // The cap keeps the walk short under a huge limit: 1024 gives 1024, 1000000 gives 65536.
    rlimit open{};
    if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur == RLIM_INFINITY || open.rlim_cur > 65536) return 65536;
    return static_cast<int>(open.rlim_cur);
}

// Only async-signal-safe calls from here on: the daemon has other threads.
[[noreturn]] void failChild(int statusFd, int err) {
    // An int is well below the size a pipe writes in one piece, so the parent gets the whole
    // number. _exit then skips the exit handlers and stream buffers copied from the daemon.
    ssize_t ignored = ::write(statusFd, &err, sizeof err);
    (void)ignored;
    ::_exit(1);
}

}  // namespace

bool StartProcess(const std::string& workingDir, const std::vector<std::string>& args,
                  const std::shared_ptr<UlimitsConfigurator>& limits, std::shared_ptr<ProcessHandle>& process,
                  int& error) {
    // An empty args leaves -1, which is no system error number.
    error = -1;
    process.reset();
    if (args.empty()) return false;

    // Everything the child needs is built before the fork.
    std::vector<std::pair<std::int32_t, LimitPair>> limitList;
    if (limits) limitList.assign(limits->table().begin(), limits->table().end());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The program path is taken before the child changes its working folder.
    std::error_code ec;
    // A relative path is meant from the daemon's folder; after chdir it would point elsewhere.
    std::string execPath = std::filesystem::absolute(args[0], ec).string();
    if (ec) execPath = args[0];
    std::vector<std::string> envStore;
    std::vector<char*> envp;
    char** childEnv = environ;
    // With this file present the program gets just the three variables below, not the rest of the
    // daemon's environment.
    if (std::filesystem::exists(workingDir + "/vsomeip.json", ec)) {
        // "/a/bin/x" gives "x". Without a slash, npos + 1 wraps to 0 and the whole text is kept.
        std::string leaf = args[0].substr(args[0].find_last_of('/') + 1);
        envStore = {"LD_LIBRARY_PATH=" + GetEnvironment("LD_LIBRARY_PATH"), "VSOMEIP_CONFIGURATION=./vsomeip.json",
                    "VSOMEIP_APPLICATION_NAME=" + leaf};
        // Pointers are taken once envStore is complete, since growing it could move the strings.
        for (auto& e : envStore) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        childEnv = envp.data();
    }
    // Built here because allocating in the child could hang on a lock that another thread held at
    // the fork.
    const std::string chdirFailed = "chdir to " + workingDir + " failed.\n";
    const int fdBound = descriptorBound();

    vy::internal::Pipe status;
    // The child waits on this pipe until the parent holds its pidfd, so the
    // id cannot be reused before the handle exists.
    vy::internal::Pipe go;
    if ((error = vy::internal::openPipe(status)) != 0 || (error = vy::internal::openPipe(go)) != 0) {
        std::cerr << "Pipe creation failed, errno: " << error << std::endl;
        return false;
    }

    pid_t pid = ::fork();
    if (pid < 0) {
        error = errno;
        return false;
    }
    if (pid == 0) {
        status.readEnd.reset();
        // If the child kept this end, its read of the token would never see the parent's close.
        go.writeEnd.reset();
        keepDescriptorsFromProgram(fdBound);
        ::signal(SIGCHLD, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        char token = 0;
        ssize_t n;
        while ((n = ::read(go.readEnd.get(), &token, 1)) < 0 && errno == EINTR) {
        }
        // End of file instead of a token means the parent gave up, so the program must not start.
        if (n != 1) ::_exit(1);
        go.readEnd.reset();
        const int statusFd = status.writeEnd.get();
        for (const auto& [kind, pair] : limitList)
            if (!limits->SetLimit(kind, pair)) failChild(statusFd, errno);
        if (::chdir(workingDir.c_str()) != 0) {
            // The write may change errno, so the reason for the chdir failure is saved first.
            int err = errno;
            ssize_t ignored = ::write(STDOUT_FILENO, chdirFailed.data(), chdirFailed.size());
            (void)ignored;
            failChild(statusFd, err);
        }
        ::execve(execPath.c_str(), argv.data(), childEnv);
        // Reached only when execve failed; on success it does not return.
        failChild(statusFd, errno);
    }

    // The parent's copy must go, or the status read below would never reach end of file.
    status.writeEnd.reset();
    go.readEnd.reset();
    vy::internal::UniqueFd pidfd(SystemPidfdOpen(pid, 0));
    // Saved at once, before the write to the pipe can change errno.
    int openError = errno;
    bool released = false;
    if (pidfd) {
        char token = 1;
        released = ::write(go.writeEnd.get(), &token, 1) == 1;
    }
    // Closing also lets go a child that was sent no token: it reads end of file and exits.
    go.writeEnd.reset();

    // The child writes only when it fails; end of file means exec succeeded.
    int childError = 0;
    ssize_t got;
    // Blocks until exec closes the child's end or the child reports a failure.
    while ((got = ::read(status.readEnd.get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    const int readError = errno;
    status.readEnd.reset();

    // A missing program makes execve fail with ENOENT (2): the child writes 2, got is 4 and error
    // becomes 2.
    if (!pidfd || !released || got != 0) {
        if (!pidfd)
            error = openError;
        else if (got > 0)
            error = childError;
        else
            error = readError;
        // Collect the failed child; with SIGCHLD ignored this returns once it is gone.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return false;
    }
    // release keeps pidfd from closing the descriptor at return, as the handle goes on using it.
    process = std::make_shared<ProcessHandle>(pid, pidfd.release());
    error = 0;
    return true;
}

bool IsPortFree(int port, std::string& errorText) {
    // The socket closes on return, which gives the port back; the answer holds only for the moment
    // of the test.
    vy::internal::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        errorText = std::strerror(errno);
        return false;
    }
    addrinfo hints{};
    // Restricting the lookup to IPv4 makes the result a sockaddr_in, which the memcpy below relies
    // on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo("localhost", nullptr, &hints, &found);
    if (rc != 0 || !found) {
        errorText = ::gai_strerror(rc);
        return false;
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok) errorText = std::strerror(errno);
    return ok;
}

PackageDescription ReadPackageDescription(const std::string& path) {
    std::ifstream in(path);
    // A file that cannot be opened reads as empty input and throws parse_error, like malformed
    // text.
    nlohmann::json doc = nlohmann::json::parse(in);
    // Without this check an array or number would pass, since contains finds no key in it and the
    // fields would keep their defaults.
    if (!doc.is_object())
        throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(doc.type_name()),
                                                 &doc);
    PackageDescription d;
    auto text = [&doc](const char* pointer, std::string& out) {
        nlohmann::json::json_pointer p(pointer);
        // A missing key leaves the field's default; a key with a value of another type, null
        // included, throws type_error.
        if (doc.contains(p)) out = doc.at(p).get<std::string>();
    };
    auto flag = [&doc](const char* pointer, bool& out) {
        nlohmann::json::json_pointer p(pointer);
        if (doc.contains(p)) out = doc.at(p).get<bool>();
    };
    text("/ApplicationName", d.applicationName);
    text("/Version", d.version);
    text("/Architecture", d.architecture);
    flag("/ContainsExecutable", d.containsExecutable);
    flag("/ServiceInterfaceEnabled", d.serviceInterfaceEnabled);
    return d;
}

}  // namespace vy::daemon
