#pragma once
// What the broker benchmarks share: fresh uuids from several threads, and
// helper processes that say when they are ready.
//
//   ReadyChild flood({self, "--flood", "250", address});   // back once it printed its first line
//   // ... ends with SIGTERM when it goes out of scope

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace agent::nanomsgexchange::bench {

inline boost::uuids::uuid freshUuid() {
    static std::mutex mutex;
    static boost::uuids::random_generator generate;
    std::lock_guard<std::mutex> lock(mutex);
    return generate();
}

// Runs args[0] with its standard output on a pipe and waits for its first
// six bytes ("ready\n", "bound\n"; nothing when it failed).
struct ReadyChild {
    pid_t pid = -1;
    explicit ReadyChild(std::vector<std::string> args) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char word[8] = {};
        (void)::read(out[0], word, 6);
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

}  // namespace agent::nanomsgexchange::bench
