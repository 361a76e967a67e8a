#include <ara/exec/execution_client.h>

namespace ara::exec {

// Holds nothing: there is no manager to talk to.
class ExecutionClient::Impl {};

ExecutionClient::ExecutionClient() : impl_(std::make_unique<Impl>()) {}

ExecutionClient::~ExecutionClient() noexcept = default;

ara::core::Result<void> ExecutionClient::ReportExecutionState(ExecutionState /*state*/) const noexcept { return {}; }

}  // namespace ara::exec
