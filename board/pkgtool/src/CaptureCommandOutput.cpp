/*
 * Runs a command with its standard output on a pipe, drains the pipe to its end and then reaps the
 * child. Reading comes before waiting because a child that fills the pipe would block and never
 * exit.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "PackageTool.h"
#include "vy/internal/UniqueFd.h"

extern char** environ;

namespace vy::pkgtool {

bool CaptureCommandOutput(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    if (argv.empty()) return false;
    internal::Pipe pipe;
    if (internal::openPipe(pipe) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe.writeEnd.get(), STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy must close before the loop: while a write end stays open, read never
    // reports end of file.
    pipe.writeEnd.reset();
    if (rc != 0) return false;

    bool ok = true;
    char buffer[128];
    for (;;) {
        ssize_t got = ::read(pipe.readEnd.get(), buffer, sizeof buffer - 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        try {
            output.append(buffer, static_cast<std::size_t>(got));
        } catch (...) {  // out of memory: stop reading, the command gets EPIPE
            ok = false;
            break;
        }
    }
    // Closed before waiting, so that after an early break a child still writing gets an error
    // instead of blocking on a full pipe.
    pipe.readEnd.reset();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vy::pkgtool
