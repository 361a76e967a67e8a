// An application reporting process states, driven by its arguments, one step
// each; what happened goes to standard output, one line per step.
//
//   notifier_probe new notify=1 hold notify=2 end
//
// Steps: hide-etc (a tmpfs over /etc in a mount namespace of its own, so
// /etc/machine-id cannot be opened), hostid (prints "hostid <gethostid>"),
// new (a notifier), copy (a copy of the last one), dropfirst (destroys the
// first one), notify=S ("notify S true|false"), hold (waits for SIGUSR1),
// end (destroys all, then prints "ended after <ms>").

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/log/StdoutErrConsumer.hpp>

#include <posix/process_utils/PosixDaemonNotifier.h>

#include "vy/testing/Sandbox.h"

using posix::process_utils::PosixDaemonNotifier;

// Fast DDS 2.9 deletes its writers through a base of another size when a
// participant goes away; the sanitizer build would stop there, inside the library.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0"; }

int main(int argc, char** argv) {
    sigset_t go;
    sigemptyset(&go);
    sigaddset(&go, SIGUSR1);
    sigprocmask(SIG_BLOCK, &go, nullptr);

    // The library's own warnings and errors come from its logging thread;
    // on standard output they could land inside a report line.
    eprosima::fastdds::dds::Log::ClearConsumers();
    eprosima::fastdds::dds::Log::RegisterConsumer(std::make_unique<eprosima::fastdds::dds::StdoutErrConsumer>());

    std::vector<PosixDaemonNotifier> notifiers;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "hide-etc") {
            if (!vy::testing::enterPrivateMounts() || !vy::testing::mountTmpfs("/etc", "64k")) return 3;
        } else if (step == "hostid") {
            std::printf("hostid %ld\n", gethostid());
        } else if (step == "new") {
            notifiers.emplace_back();
        } else if (step == "copy" && !notifiers.empty()) {
            notifiers.push_back(notifiers.back());
        } else if (step == "dropfirst" && !notifiers.empty()) {
            notifiers.erase(notifiers.begin());
        } else if (step.rfind("notify=", 0) == 0 && !notifiers.empty()) {
            const int state = std::stoi(step.substr(7));
            const bool ok = notifiers.back().NotifyProcessState(static_cast<posix::process_utils::ProcessState>(state));
            std::printf("notify %d %s\n", state, ok ? "true" : "false");
        } else if (step == "hold") {
            std::printf("holding\n");
            std::fflush(stdout);
            int sig = 0;
            sigwait(&go, &sig);
        } else if (step == "end") {
            const auto start = std::chrono::steady_clock::now();
            notifiers.clear();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            std::printf("ended after %lld\n", static_cast<long long>(took.count()));
        } else {
            std::fprintf(stderr, "unknown step or no notifier for it: %s\n", argv[i]);
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
