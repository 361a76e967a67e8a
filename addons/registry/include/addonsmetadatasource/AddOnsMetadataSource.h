#pragma once
// The background registration of the suite's installed products and
// support packages, as the desktop product's start-up and shut-down drive
// it.
//
//   addonsmetadatasource::startup();          // arms the worker
//   addonsmetadatasource::registerAddOns();   // queued; returns at once
//   addonsmetadatasource::shutdown();         // the last one stops the worker
//
// startup and shutdown are counted: only the shutdown that answers the last
// startup (or one without any) stops the worker, dropping queued tasks, and
// then shuts the registry down. A startup after that arms a fresh worker.
// Every function may be called from any thread.

#include <memory>
#include <mutex>

class OrderedWorkQueue;

namespace addonsmetadatasource {

void startup();
// Queues the registry's registration on the worker; a worker that was shut
// down only logs the refusal.
void registerAddOns();
// Without an open process context the registry's own workers are left
// alone and a notice says so. A failure of the registry's shutdown reaches
// the caller.
void shutdown();
bool isRegistrationWorkerArmed();

class AddOnsMetadataSource {
public:
    static AddOnsMetadataSource& getInstance();

    AddOnsMetadataSource();
    ~AddOnsMetadataSource();
    AddOnsMetadataSource(const AddOnsMetadataSource&) = delete;
    AddOnsMetadataSource& operator=(const AddOnsMetadataSource&) = delete;

    void acquire();
    void registerAddOnsAsynchronously();
    void shutdown();
    bool isArmed();

private:
    std::mutex mutex_;
    std::shared_ptr<OrderedWorkQueue> queue_;
    int acquireCount_ = 0;
    bool shutDown_ = false;
};

}  // namespace addonsmetadatasource
