/*
 * Runs programs or functions in child processes and gathers their exit status and output. Short
 * runs go through forkAndCollect, which pipes all three standard streams, pumps them until the
 * outputs close, then reaps the child under the same deadline. Background processes write to files
 * in a private directory instead, so nobody has to drain them while they run. Both kinds put the
 * child in its own process group, so that a timeout can kill its descendants too. Once a
 * background child is reaped, its stored result answers later calls.
 */
#include "vy/testing/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "vy/internal/UniqueFd.h"

extern char** environ;

namespace vy::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs in the child after its standard streams are redirected, so a message from here lands in the
// captured stderr. It must leave by _exit, as the code above it on the stack belongs to the
// parent's copy.
void applyChildSetup(const ProcessOptions& options) {
    if (options.clearEnv) {
        // Clearing comes before the loop, or it would wipe the variables set there.
        clearenv();
    }
    for (const auto& [name, value] : options.env) {
        // An entry without a value removes the variable; an entry with an empty string sets it to
        // empty.
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
        std::fprintf(stderr, "chdir %s: %s\n", options.workingDir.c_str(), std::strerror(errno));
        _exit(126);
    }
    // A test runner may have blocked or ignored signals; the child starts clean.
    sigset_t none;
    // The signal mask and ignored signals both survive exec, so without this a program could start
    // deaf to SIGTERM.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGCHLD, SIGPIPE, SIGTERM, SIGINT}) {
        std::signal(sig, SIG_DFL);
    }
}

// The wait status cannot tell a kill by this code from any other SIGKILL, so the caller passes
// timedOut in. A status of 256, for example, decodes to exit code 1.
ProcessResult decode(int status, bool timedOut) {
    ProcessResult r;
    r.timedOut = timedOut;
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.termSignal = WTERMSIG(status);
    }
    return r;
}

// Kills the child's process group and the child itself.
void killChild(pid_t pid) {
    // The negative pid addresses the whole group, including grandchildren that may hold the output
    // pipes open. The second call reaches the child even if it does not lead a group.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

// Writes what is left of input when stdin can take it; closes stdin at the end.
void feedInput(vy::internal::UniqueFd& in, const std::string& input, size_t& written) {
    // The pipe is non-blocking, so this may take only part of the rest; written carries the offset
    // to the next call.
    ssize_t w = write(in.get(), input.data() + written, input.size() - written);
    if (w > 0) {
        written += static_cast<size_t>(w);
    }
    if (w < 0 && errno != EAGAIN) {
        // Other errors give up the remaining input by marking it as written, so that the check
        // below closes the pipe.
        written = input.size();
    }
    if (written >= input.size()) {
        in.reset();
    }
}

// Feeds stdin and drains stdout and stderr until both close or the deadline
// passes (then the child is killed). Returns whether it timed out.
bool pumpUntilClosed(pid_t pid, vy::internal::UniqueFd& in, vy::internal::UniqueFd (&outs)[2], const std::string& input,
                     std::string* (&sinks)[2], Clock::time_point deadline) {
    size_t written = 0;
    // Only the two outputs keep the loop going; input the child has not read by then is dropped.
    while (outs[0] || outs[1]) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            killChild(pid);
            return true;
        }
        pollfd pfd[3];
        int n = 0;
        // Closed streams leave no gap in pfd, so idx maps a slot back to its stream: 0 is stdout,
        // 1 stderr, 2 stdin. With stdout closed and the others open, idx starts with 1, 2.
        int idx[3];
        for (int i = 0; i < 2; ++i) {
            if (outs[i]) {
                pfd[n] = {outs[i].get(), POLLIN, 0};
                idx[n++] = i;
            }
        }
        if (in) {
            pfd[n] = {in.get(), POLLOUT, 0};
            idx[n++] = 2;
        }
        // The cap of one second keeps the value within int, and the deadline is checked again on
        // each round.
        int rc = poll(pfd, n, static_cast<int>(std::min<long long>(left, 1000)));
        if (rc < 0 && errno != EINTR) {
            return false;
        }
        for (int k = 0; k < n && rc > 0; ++k) {
            // A hang-up also sets revents; the read then returns what is left and finally 0, which
            // closes the stream.
            if (!pfd[k].revents) {
                continue;
            }
            if (idx[k] == 2) {
                feedInput(in, input, written);
                continue;
            }
            char buf[65536];
            ssize_t got = read(outs[idx[k]].get(), buf, sizeof buf);
            if (got > 0) {
                sinks[idx[k]]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                outs[idx[k]].reset();
            }
        }
    }
    return false;
}

// Forks, runs body in the child with piped stdio, and collects everything.
ProcessResult forkAndCollect(const std::function<void()>& body, const ProcessOptions& options) {
    vy::internal::Pipe inPipe, outPipe, errPipe;
    for (auto* p : {&inPipe, &outPipe, &errPipe}) {
        if (int err = vy::internal::openPipe(*p)) {
            throw std::runtime_error(std::string("pipe: ") + std::strerror(err));
        }
    }
    // Buffered text would otherwise be copied by fork and could be written by both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        dup2(inPipe.readEnd.get(), 0);
        dup2(outPipe.writeEnd.get(), 1);
        dup2(errPipe.writeEnd.get(), 2);
        setpgid(0, 0);
        applyChildSetup(options);
        body();
        // Reached only if body returns; the bodies passed in here end with _exit themselves.
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(pid, pid);
    // The parent drops its copies of the child's ends. An open write end here would keep the
    // outputs from ever reaching end of file.
    inPipe.readEnd.reset();
    outPipe.writeEnd.reset();
    errPipe.writeEnd.reset();
    // With a blocking pipe, a large input could stall the parent here while the child waits for
    // its own output to be read.
    fcntl(inPipe.writeEnd.get(), F_SETFL, O_NONBLOCK);
    // Closing at once gives a child that reads stdin an immediate end of file.
    if (options.input.empty()) {
        inPipe.writeEnd.reset();
    }

    ProcessResult result;
    std::string* sinks[2] = {&result.out, &result.err};
    vy::internal::UniqueFd outs[2] = {std::move(outPipe.readEnd), std::move(errPipe.readEnd)};
    const auto deadline = Clock::now() + options.timeout;
    bool timedOut = pumpUntilClosed(pid, inPipe.writeEnd, outs, options.input, sinks, deadline);
    outs[0].reset();
    outs[1].reset();
    inPipe.writeEnd.reset();
    // Output is closed; the child may still be alive (it could have closed
    // its stdio early), so the wait keeps honouring the deadline.
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) {
            break;
        }
        // After a timeout in the pump the child may not be reaped yet. This branch kills once more
        // and then waits without a limit, which ends because SIGKILL cannot be caught.
        if (Clock::now() >= deadline) {
            timedOut = true;
            killChild(pid);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ProcessResult decoded = decode(status, timedOut);
    decoded.out = std::move(result.out);
    decoded.err = std::move(result.err);
    return decoded;
}

// The pointers refer to the strings in argv, which must stay alive and unchanged until exec. The
// closing null pointer is what execvp uses to find the end.
std::vector<char*> cArgv(const std::vector<std::string>& argv) {
    std::vector<char*> v;
    for (const auto& a : argv) {
        v.push_back(const_cast<char*>(a.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) {
        throw std::invalid_argument("runProcess: empty argv");
    }
    auto args = cArgv(argv);
    return forkAndCollect(
        [&] {
            // execvp returns only on failure. The message then goes to the captured stderr, and
            // 127 follows the shell's code for a command not found.
            execvp(args[0], args.data());
            std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
            _exit(127);
        },
        options);
}

// Calls fn in a forked copy of this process, so its changes to memory stay there; the caller gets
// back only the exit status and the output.
ProcessResult runInChild(const std::function<int()>& fn, const ProcessOptions& options) {
    return forkAndCollect(
        [&] {
            // Stays 125 when fn throws. Only the low eight bits of a return value reach the
            // parent, so 256 arrives as 0.
            int rc = 125;
            try {
                rc = fn();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "uncaught exception: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "uncaught exception\n");
            }
            // _exit does not flush stdio, so output still buffered would be lost without this.
            std::fflush(nullptr);
            _exit(rc);
        },
        options);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty()) {
        throw std::invalid_argument("BackgroundProcess: empty argv");
    }
    char tmpl[] = "/tmp/vybgXXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/vybgXXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        // When the directory from TMPDIR cannot be used, /tmp is tried before giving up.
        if (!mkdtemp(tmpl)) {
            throw std::runtime_error("mkdtemp failed");
        }
        dir_ = tmpl;
    } else {
        dir_ = buf.data();
    }
    outPath_ = dir_ + "/out";
    errPath_ = dir_ + "/err";
    auto args = cArgv(argv);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // Close-on-exec, so that only the copies on 0, 1 and 2 reach the program.
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setpgid(0, 0);
        applyChildSetup(options);
        execvp(args[0], args.data());
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid_, pid_);
}

BackgroundProcess::~BackgroundProcess() {
    // Without a result the child has not been reaped, so it is killed first; otherwise it could go
    // on writing to the files removed below.
    if (!result_) {
        stop(SIGKILL, std::chrono::seconds(5));
    }
    // The files go first, as rmdir removes only an empty directory.
    std::remove(outPath_.c_str());
    std::remove(errPath_.c_str());
    rmdir(dir_.c_str());
}

// Also reaps: once the child has ended, this stores the result, and a later wait or stop returns
// it at once.
bool BackgroundProcess::running() {
    if (result_) {
        return false;
    }
    int status = 0;
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
        finish(status, false);
        return false;
    }
    return true;
}

// Called after the child is reaped, so the files hold all its own output. Setting result_ keeps
// later calls from using a pid that the system may have given to another process.
ProcessResult BackgroundProcess::finish(int status, bool timedOut) {
    ProcessResult r = decode(status, timedOut);
    r.out = slurp(outPath_);
    r.err = slurp(errPath_);
    result_ = r;
    return r;
}

// Polls every 2 ms. At the deadline it kills the group, reaps the child and reports a timeout; a
// timeout of zero still checks once whether the child has already ended.
ProcessResult BackgroundProcess::wait(std::chrono::milliseconds timeout) {
    if (result_) {
        return *result_;
    }
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid_, &status, WNOHANG);
        if (w == pid_) {
            return finish(status, false);
        }
        if (w < 0 && errno != EINTR) {
            return finish(0, false);
        }
        if (Clock::now() >= deadline) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            return finish(status, true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

ProcessResult BackgroundProcess::stop(int sig, std::chrono::milliseconds timeout) {
    if (result_) {
        return *result_;
    }
    // The signal goes to the child alone, leaving it to stop its own children. The whole group is
    // killed only if wait runs out of time.
    kill(pid_, sig);
    return wait(timeout);
}

std::string BackgroundProcess::outSoFar() const { return slurp(outPath_); }
std::string BackgroundProcess::errSoFar() const { return slurp(errPath_); }

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds interval) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            // The last try catches a condition that came true just before the deadline. Even with
            // a zero timeout pred may run twice, so it must bear repeated calls.
            return pred();
        }
        std::this_thread::sleep_for(interval);
    }
}

std::string selfDir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return ".";
    }
    std::string p(buf, static_cast<size_t>(n));
    auto slash = p.rfind('/');
    // "/opt/t/run" gives "/opt/t".
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace vy::testing
