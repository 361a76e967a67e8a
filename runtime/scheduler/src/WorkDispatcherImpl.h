#pragma once
// The work dispatcher of one service: a strand on the manager's pool.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <vy/scheduler/WorkDispatcher.h>

namespace vy::scheduler {

class WorkDispatcherImpl : public WorkDispatcher {
public:
    using Executor = boost::asio::thread_pool::executor_type;

    WorkDispatcherImpl(std::function<void(bool)> heartbeat, std::string name, const Executor& executor);

    void assignWork(std::function<void()> work) override;
    void dispatchHeartbeatWork(bool last, std::function<void()> done) override;
    // dispatchHeartbeatWork, telling whether the heartbeat was queued.
    [[nodiscard]] bool offerHeartbeatWork(bool last, std::function<void()> done);
    void enableWork() override;
    bool isWorkDisabled() const override;
    void setWorkDisabled(bool disabled) override;

private:
    // Runs fn; a failure is logged and disables the dispatcher, nothing escapes.
    void runWork(const std::function<void()>& fn);

    boost::asio::strand<Executor> strand;
    std::atomic<bool> heartbeatIdle{false};
    std::atomic<bool> workDisabled{true};
    std::atomic<std::int64_t> pendingWork{0};
    std::function<void(bool)> heartbeat;
    std::string name;
};

}  // namespace vy::scheduler
