#pragma once
// What the broker benchmarks share: a raised descriptor limit, fresh uuids
// from several threads, helper processes that say when they are ready, and
// programs run to their end for their output.
//
//   ReadyChild flood({self, "--flood", "250", address});   // back once it printed its first line
//   // ... ends with SIGTERM when it goes out of scope
//   Finished store = runToEnd({STORE_CLIENT_BENCH});        // its lines, once it has ended

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace agent::nanomsgexchange::bench {

// Lets this process, and the broker it starts, hold as many descriptors as
// the hard limit allows: a benchmark opens hundreds of client sockets.
inline void raiseDescriptorLimit() {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

inline boost::uuids::uuid freshUuid() {
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    std::lock_guard<std::mutex> lock(mutex);
    return generate();
}

// Starts args[0] (looked up in PATH when it has no slash) with its standard
// output on the write end of out; its standard error goes to errors when
// that names a file. Returns -1 when it cannot start.
inline pid_t spawnOnPipe(std::vector<std::string> args, const int out[2], const std::string& errors = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (!errors.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs args[0] with its standard output on a pipe and waits for its first
// six bytes ("ready\n", "bound\n"; nothing when it failed), which it keeps
// in said.
struct ReadyChild {
    pid_t pid = -1;
    std::string said;
    explicit ReadyChild(std::vector<std::string> args, const std::string& errors = "") {
        int out[2];
        if (pipe(out) != 0) return;
        pid = spawnOnPipe(std::move(args), out, errors);
        ::close(out[1]);
        char word[8] = {};
        if (pid > 0 && ::read(out[0], word, 6) > 0) said = word;
        ::close(out[0]);
    }
    ~ReadyChild() {
        if (pid < 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    ReadyChild(const ReadyChild&) = delete;
    ReadyChild& operator=(const ReadyChild&) = delete;
};

struct Finished {
    bool exitedZero = false;
    std::vector<std::string> lines;  // its standard output, without the line ends
};

// Runs args[0] to its end, its standard error going to errors when that
// names a file (else to ours); a program that cannot start has no lines.
inline Finished runToEnd(std::vector<std::string> args, const std::string& errors = "") {
    Finished done;
    int out[2];
    if (pipe(out) != 0) return done;
    const pid_t pid = spawnOnPipe(std::move(args), out, errors);
    ::close(out[1]);
    if (FILE* in = ::fdopen(out[0], "r")) {
        std::string line;
        for (int c; (c = std::fgetc(in)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            done.lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) done.lines.push_back(line);
        std::fclose(in);
    } else {
        ::close(out[0]);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) done.exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return done;
}

}  // namespace agent::nanomsgexchange::bench
