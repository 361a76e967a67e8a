#include "settings/synclog/SettingsSyncLogWriterQueue.h"

#include <chrono>
#include <condition_variable>
#include <utility>

#include "OrderedWorkQueue.h"

namespace settings::synclog {

namespace {

class OrderedWorkQueueTaskQueue : public ITaskQueue {
public:
    OrderedWorkQueueTaskQueue() : queue_("SettingsSyncLog") {}

    // A queue that was never stopped (its owner's stop failed) is stopped
    // here: its worker must not outlive the records and the sink it uses.
    ~OrderedWorkQueueTaskQueue() override {
        if (stopped_) return;
        try {
            queue_.terminate(false);
        } catch (...) {
            // Terminated elsewhere already: nothing left to stop.
        }
    }

    void post(Task task) override { (void)queue_.pushWithFuture(std::move(task)); }

    void stop(bool runQueued) override {
        stopped_ = true;
        // Joining is an interruption point of the thread library; an
        // interrupted caller would leave the worker running on.
        boost::this_thread::disable_interruption keepJoining;
        queue_.terminate(runQueued);
    }

private:
    OrderedWorkQueue queue_;
    bool stopped_ = false;
};

struct FlushBarrier {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

Record droppedNotice(std::size_t count) {
    Record notice;
    notice.time = recordTimeNow();
    notice.function = SyncFunction::Logger;
    notice.action = SyncAction::None;
    notice.result = SyncResult::Dropped;
    notice.detail = "dropped=" + std::to_string(count);
    return notice;
}

}  // namespace

SettingsSyncLogWriterQueue::SettingsSyncLogWriterQueue(std::size_t maxQueuedRecords, std::unique_ptr<IRecordSink> sink)
    : SettingsSyncLogWriterQueue(maxQueuedRecords, std::move(sink), std::make_unique<OrderedWorkQueueTaskQueue>()) {}

SettingsSyncLogWriterQueue::SettingsSyncLogWriterQueue(std::size_t maxQueuedRecords, std::unique_ptr<IRecordSink> sink,
                                                       std::unique_ptr<ITaskQueue> taskQueue)
    : maxQueuedRecords_(maxQueuedRecords == 0 ? 1 : maxQueuedRecords),
      sink_(std::move(sink)),
      taskQueue_(std::move(taskQueue)) {}

SettingsSyncLogWriterQueue::~SettingsSyncLogWriterQueue() { shutdown(); }

void SettingsSyncLogWriterQueue::enqueue(Record&& record) noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            if (pending_.size() >= maxQueuedRecords_) {
                pending_.pop_front();
                ++droppedCount_;
            }
            pending_.push_back(std::move(record));
            if (drainScheduled_) return;
            drainScheduled_ = true;
        }
        try {
            taskQueue_->post([this] { drain(); });
        } catch (...) {
            // The record stays pending for the next drain (a flush or the shutdown).
            std::lock_guard lock(mutex_);
            drainScheduled_ = false;
        }
    } catch (...) {
        // Out of memory for the record: it is lost, the caller is not.
    }
}

void SettingsSyncLogWriterQueue::flush() noexcept {
    try {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        auto barrier = std::make_shared<FlushBarrier>();
        taskQueue_->post([this] { drain(); });
        taskQueue_->post([barrier] {
            std::lock_guard lock(barrier->mutex);
            barrier->done = true;
            barrier->changed.notify_all();
        });
        std::unique_lock lock(barrier->mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(flushTimeoutMs_);
        barrier->changed.wait_until(lock, deadline, [&] { return barrier->done; });
    } catch (...) {
        // The queue stopped meanwhile: the shutdown writes what is left.
    }
}

void SettingsSyncLogWriterQueue::shutdown() noexcept {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    try {
        taskQueue_->stop(false);
    } catch (...) {
        return;
    }
    try {
        drain();
    } catch (...) {
        // Building the dropped notice ran out of memory: nothing more to do.
    }
}

void SettingsSyncLogWriterQueue::drain() {
    std::deque<Record> batch;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        drainScheduled_ = false;
        batch.swap(pending_);
        dropped = std::exchange(droppedCount_, 0);
    }
    if (batch.empty() && dropped == 0) return;
    if (dropped != 0) batch.push_front(droppedNotice(dropped));
    sink_->writeBatch(batch);
}

}  // namespace settings::synclog
