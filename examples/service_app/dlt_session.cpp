// A dlt-daemon of its own on loopback around one command, for the demos.
//
//   dlt_session [--app ID] [--until TEXT]... -- COMMAND [ARGS...]
//
// Starts the daemon and its receiver, runs COMMAND with DLT_PIPE_DIR and
// DLT_DAEMON_TCP_PORT pointing at it (its output passes through), then
// waits until the receiver got a message holding TEXT (as many as TEXT is
// given), prints the messages of application ID as
// "   ECU APP CONTEXT log LEVEL V N [arguments]" and stops the daemon.
// Exits with the command's status, 1 when TEXT never arrived, 2 for a bad
// command line or a daemon that does not start.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "vy/testing/DltDaemon.h"

namespace {

struct Arguments {
    std::string app;
    std::map<std::string, std::size_t> until;  // text and how many messages hold it
    std::vector<std::string> command;
};

bool parse(int argc, char** argv, Arguments& arguments) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (i + 1 == argc) return false;
        if (std::strcmp(argv[i], "--app") == 0) {
            arguments.app = argv[++i];
        } else if (std::strcmp(argv[i], "--until") == 0) {
            ++arguments.until[argv[++i]];
        } else {
            return false;
        }
    }
    arguments.command.assign(argv + std::min(i + 1, argc), argv + argc);
    return i < argc && !arguments.command.empty();
}

// The command's exit status; its output goes where ours goes.
int run(const std::vector<std::string>& command) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "dlt_session: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool allArrived(const vy::testing::DltDaemon& daemon, const std::map<std::string, std::size_t>& until) {
    return daemon.waitForRecords([&](const std::vector<vy::testing::DltRecord>& records) {
        for (const auto& [text, wanted] : until) {
            std::size_t seen = 0;
            for (const auto& r : records) seen += r.text().find(text) != std::string::npos;
            if (seen < wanted) return false;
        }
        return true;
    });
}

// dlt-receive's date, time, timestamp and counter (the first four fields)
// say nothing in a demo.
std::string withoutTimes(const std::string& line) {
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
        at = line.find_first_not_of(' ', at);
        at = at == std::string::npos ? at : line.find(' ', at);
    }
    if (at == std::string::npos) return line;
    const std::size_t rest = line.find_first_not_of(' ', at);
    return rest == std::string::npos ? std::string() : line.substr(rest);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!parse(argc, argv, arguments)) {
        std::fprintf(stderr, "usage: dlt_session [--app ID] [--until TEXT]... -- COMMAND [ARGS...]\n");
        return 2;
    }
    try {
        vy::testing::DltDaemon daemon;
        std::cout << "dlt-daemon on 127.0.0.1:" << daemon.port() << " (FIFO folder of its own)" << std::endl;
        daemon.exportEnv();
        const int status = run(arguments.command);
        if (!allArrived(daemon, arguments.until)) {
            std::cerr << "dlt_session: not every awaited message reached the dlt-daemon:\n" << daemon.received();
            return 1;
        }
        if (!arguments.app.empty()) {
            std::cout << "-- received by the dlt-daemon (application " << arguments.app << ")" << std::endl;
            for (const auto& line : daemon.receivedLines(" " + arguments.app + " "))
                std::cout << "   " << withoutTimes(line) << "\n";
        }
        std::cout.flush();
        return status;
    } catch (const std::exception& e) {
        std::cerr << "dlt_session: " << e.what() << "\n";
        return 2;
    }
}
