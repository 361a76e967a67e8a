#pragma once
// What a running process (or thread: its id works too) shows in /proc.
// Every reader returns an empty value when the process is gone.
//
//     ASSERT_TRUE(waitFor([&] { return proc::state(pid) == "T"; }));

#include <string>
#include <vector>
#include <sys/types.h>

namespace vy::testing::proc {

// The whole of /proc/PID/<name>; empty when it cannot be read.
std::string file(pid_t pid, const std::string& name);

// The state letter of /proc/PID/stat ("R", "S", "T", "Z", ...).
std::string state(pid_t pid);

// The arguments of /proc/PID/cmdline, and the entries of /proc/PID/environ.
std::vector<std::string> commandLine(pid_t pid);
std::vector<std::string> environment(pid_t pid);

// Where /proc/PID/cwd points.
std::string workingDir(pid_t pid);

// Numbers of the descriptors the process holds open, sorted; for this
// process without the one the listing itself uses.
std::vector<int> openDescriptors(pid_t pid);

// "soft hard" of a line of /proc/PID/limits, e.g. "Max open files".
std::string limit(pid_t pid, const std::string& label);

// The names of the process's threads (/proc/PID/task/*/comm), one per
// thread, in no particular order.
std::vector<std::string> threadNames(pid_t pid);

// The value of a field of /proc/PID/status such as "SigIgn".
std::string statusField(pid_t pid, const std::string& field);

}  // namespace vy::testing::proc
