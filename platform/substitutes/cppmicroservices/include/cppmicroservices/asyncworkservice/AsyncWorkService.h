#pragma once
// Work that a component hands off to run later on another thread.
//
//     auto aws = cppmicroservices::async::makeAsyncWorkService();
//     std::packaged_task<void()> task([] { ... });
//     auto done = task.get_future();
//     aws->post(std::move(task));
//
// A posted task never runs on the posting thread, even when the pool is
// busy: callers post while holding locks that the task's work may take.

#include <cstddef>
#include <future>
#include <memory>

namespace cppmicroservices::async {

class AsyncWorkService {
public:
    virtual ~AsyncWorkService() = default;
    virtual void post(std::packaged_task<void()>&& task) = 0;
};

// A pool of at least two threads running tasks in the order posted. Its
// destruction drops the tasks not started (their futures report a broken
// promise) and joins the threads; destroyed from one of its own tasks, it
// lets that thread finish on its own.
std::shared_ptr<AsyncWorkService> makeAsyncWorkService(std::size_t threads = 4);

// True on a thread of any pool made above.
bool onWorkServiceThread();

}  // namespace cppmicroservices::async
