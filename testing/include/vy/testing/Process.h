#pragma once
// Child processes for tests: run a program or a function in a fork, capture
// its output and status, and never wait longer than the given time-out.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace vy::testing {

struct ProcessResult {
    int exitCode = -1;   // valid when exited is true
    int termSignal = 0;  // valid when signaled is true
    bool exited = false;
    bool signaled = false;
    bool timedOut = false;  // the child was killed because it ran too long
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string workingDir;                                 // empty: inherit
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
    bool clearEnv = false;                                  // start from an empty environment
    std::string input;                                      // written to the child's stdin
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Runs argv[0] (searched on PATH) with the given arguments.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs fn in a forked child; the child exits with fn's return value.
// Use it for code that ends the process or changes process-wide state.
ProcessResult runInChild(const std::function<int()>& fn, const ProcessOptions& options = {});

// A started child that keeps running until stopped; output is collected into files.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig and waits up to timeout for the exit; SIGKILL after that.
    ProcessResult stop(int sig = 15, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for the child to end by itself (SIGKILL after timeout).
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::string outSoFar() const;
    std::string errSoFar() const;

private:
    ProcessResult finish(int status, bool timedOut);
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
    std::string dir_;
    std::optional<ProcessResult> result_;
};

// Polls pred until it holds or the time-out passes; returns its last value.
[[nodiscard]] bool waitFor(const std::function<bool()>& pred,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10),
                           std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// Folder of the running test executable (for finding helper programs built beside it).
std::string selfDir();

}  // namespace vy::testing
