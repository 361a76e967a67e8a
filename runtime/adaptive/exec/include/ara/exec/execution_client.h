#pragma once
// Reports of an application's execution state. On these targets there is no
// execution manager to receive them: every report is accepted and dropped,
// so applications built for a full platform run unchanged. (Applications
// that do report to a manager use the process-state notifier.)
//
//   ara::exec::ExecutionClient client;
//   client.ReportExecutionState(ara::exec::ExecutionState::kRunning);

#include <cstdint>
#include <memory>

#include <ara/core/result.h>

namespace ara::exec {

// The reported state; its value is not examined.
enum class ExecutionState : std::uint8_t {
    kRunning = 0,
};

class ExecutionClient {
public:
    // Opens no connection and reads no configuration.
    ExecutionClient();
    ~ExecutionClient() noexcept;
    ExecutionClient(const ExecutionClient&) = delete;
    ExecutionClient& operator=(const ExecutionClient&) = delete;

    // Always succeeds; the state is neither sent nor stored.
    ara::core::Result<void> ReportExecutionState(ExecutionState state) const noexcept;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ara::exec
