/*
 * Checks that execution clients report success for each state value tried, named by the enum or
 * not, with several alive at once and after one is destroyed.
 */
#include <ara/exec/execution_client.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

using ara::exec::ExecutionClient;
using ara::exec::ExecutionState;

TEST(ExecutionClient, SeveralClientsReportAnyStateWithSuccess) {
    std::vector<std::unique_ptr<ExecutionClient>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<ExecutionClient>());
    for (const auto& client : clients) {
        // Only 0 has an enumerator; the others are still valid values, since the underlying type
        // is fixed as std::uint8_t (0 to 255).
        for (int value : {0, 1, 2, 127, 255}) {
            SCOPED_TRACE(value);
            EXPECT_TRUE(client->ReportExecutionState(static_cast<ExecutionState>(value)).HasValue());
        }
    }
    // One client gone leaves the others as they were.
    clients.erase(clients.begin());
    EXPECT_TRUE(clients.back()->ReportExecutionState(ExecutionState::kRunning).HasValue());
}

}  // namespace
