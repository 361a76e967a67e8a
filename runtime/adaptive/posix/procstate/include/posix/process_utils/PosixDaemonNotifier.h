#pragma once
// Reports of a POSIX application's process state to the execution manager of
// its machine. Each report is one DDS sample on the topic named by the
// machine id followed by "ExecCall": the sender's process id and the state,
// each as nine characters without a zero byte (four escape flags, four value
// bytes least significant first with zeros sent as 0x01, then 'l').
//
//   posix::process_utils::PosixDaemonNotifier notifier;
//   if (!notifier.NotifyProcessState(1)) { /* nobody can be told */ }
//
// Samples are kept (the last 2048, reliable, transient-local), so a manager
// that starts later still receives the states reported earlier.

#include <cstdint>
#include <memory>

namespace posix::process_utils {

// Agreed with the execution manager; forwarded unchanged.
using ProcessState = std::uint8_t;

class PosixDaemonNotifierImpl;

class PosixDaemonNotifier {
public:
    // Joins DDS domain 0 at once. When the DDS participant or publisher cannot
    // be made the notifier still exists, and every report returns false.
    PosixDaemonNotifier();
    // The last notifier sharing the implementation waits up to 10.1 s for the
    // readers to acknowledge every report, writing "Execution client was not
    // able to propagate all state changes to ara::exec!!!" to standard error
    // when they do not.
    ~PosixDaemonNotifier();
    // Copies share one implementation; any of them may outlive the others.
    PosixDaemonNotifier(const PosixDaemonNotifier&) = default;
    PosixDaemonNotifier& operator=(const PosixDaemonNotifier&) = default;

    // Publishes one sample. False when there is no participant or publisher,
    // or the write fails. Concurrent calls on one notifier (or its copies)
    // must be serialised by the caller.
    [[nodiscard]] bool NotifyProcessState(ProcessState state);

private:
    std::shared_ptr<PosixDaemonNotifierImpl> impl_;
};

}  // namespace posix::process_utils
