#pragma once
// Hands activity records from any thread to one writer thread in batches.
//
//   SettingsSyncLogWriterQueue queue(1000, std::make_unique<FileWriter>(...));
//   queue.enqueue(std::move(record));   // a short lock; never blocks on output
//   queue.flush();                       // waits for the sink, at most 2000 ms
//   queue.shutdown();                    // joins the worker, writes the rest here
//
// The queue holds at most maxQueuedRecords records: when it is full the
// oldest gives way, and the number lost reaches the sink as one record
// (function "logger", result "Dropped", detail "dropped=N") ahead of the
// next batch. After shutdown records are discarded without being counted,
// flush returns at once and a second shutdown does nothing. No operation
// throws.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "settings/synclog/Record.h"

namespace settings::synclog {

// Where drained batches go. writeBatch is entered by one thread at a time
// and must not throw.
class IRecordSink {
public:
    virtual ~IRecordSink() = default;
    virtual void writeBatch(std::deque<Record>& batch) = 0;
};

// Runs posted tasks one at a time, in order, on one worker thread.
class ITaskQueue {
public:
    using Task = std::function<void()>;
    virtual ~ITaskQueue() = default;
    // Throws when the queue no longer takes tasks.
    virtual void post(Task task) = 0;
    // Refuses further tasks, runs (true) or drops (false) the queued ones and
    // joins the worker.
    virtual void stop(bool runQueued) = 0;
};

class SettingsSyncLogWriterQueue {
public:
    // The worker is the ordered work queue "SettingsSyncLog"; a bound of 0
    // counts as 1.
    SettingsSyncLogWriterQueue(std::size_t maxQueuedRecords, std::unique_ptr<IRecordSink> sink);
    // As above over the caller's task queue.
    SettingsSyncLogWriterQueue(std::size_t maxQueuedRecords, std::unique_ptr<IRecordSink> sink,
                               std::unique_ptr<ITaskQueue> taskQueue);
    ~SettingsSyncLogWriterQueue();
    SettingsSyncLogWriterQueue(const SettingsSyncLogWriterQueue&) = delete;
    SettingsSyncLogWriterQueue& operator=(const SettingsSyncLogWriterQueue&) = delete;

    void enqueue(Record&& record) noexcept;
    // Returns once everything enqueued before it has been written, or after
    // 2000 ms behind a slow sink (the records stay queued). Called from a
    // task on the worker it always waits the full time.
    void flush() noexcept;
    void shutdown() noexcept;

private:
    void drain();

    std::size_t maxQueuedRecords_;
    std::unique_ptr<IRecordSink> sink_;
    std::mutex mutex_;
    std::deque<Record> pending_;
    std::size_t droppedCount_ = 0;
    bool stopped_ = false;
    bool drainScheduled_ = false;
    int flushTimeoutMs_ = 2000;
    // Last, so that it goes first: the worker is gone before the records
    // and the sink it uses.
    std::unique_ptr<ITaskQueue> taskQueue_;
};

}  // namespace settings::synclog
