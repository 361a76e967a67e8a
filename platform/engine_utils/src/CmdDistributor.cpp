/*
 * Runs requests one at a time on an engine thread and hands each outcome to its delegate. A
 * request is first given to track, which stores it under its id, then to enqueue, which puts the
 * id in the queue; loop takes ids out and runNow executes them. One mutex guards the tracked,
 * queued and finished records, while requests and callbacks run without it.
 */
#include "cmddistributor/CmdDistributor.h"

#include <cxxabi.h>
#include <cstdlib>
#include <future>

#include "foundation/core/diag/terminate.h"

namespace cmddistributor {

namespace detail {

std::string demangle(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates the name with malloc, so it must go back through std::free. If it
    // fails, the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace detail

// Runs nothing itself: it marks the promise done and wakes the waiters. The flag is set under the
// mutex so that a waiter cannot miss the wake-up between testing it and going to sleep.
void PromiseDelegate::tryRunTask() {
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        done_ = true;
    }
    doneCv_.notify_all();
}

void PromiseDelegate::waitTillReady() {
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneCv_.wait(lock, [this] { return done_; });
}

bool PromiseDelegate::isPromiseDone() const {
    std::lock_guard<std::mutex> lock(doneMutex_);
    return done_;
}

CmdDistributor::CmdDistributor(const std::string& threadName) {
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    engine_ = std::thread([this, threadName, &started] {
        foundation::core::diag::setCurrentThreadName(threadName);
        started.set_value(std::this_thread::get_id());
        loop();
    });
    // Blocks until the engine thread has reported its id, so engineId_ is set before anyone can
    // use the object.
    engineId_ = id.get();
}

CmdDistributor::~CmdDistributor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (engine_.joinable()) engine_.join();
    // Whoever still waits is released with an error instead of blocking.
    std::map<IDType, Entry> left;
    {
        // The loop leaves as soon as stopping_ is set, even with ids still queued, so requests
        // that never ran are found here.
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(tracked_);
    }
    for (auto& [id, entry] : left) {
        entry.delegate->claim();
        entry.delegate->setException(boost::copy_exception(RuntimeException(2, "CmdDistributor stopped")));
    }
}

void CmdDistributor::track(boost::shared_ptr<CmdRequest> request, std::unique_ptr<PromiseDelegate> delegate,
                           const RunOptions& options, IDType id, int /*priority*/, std::function<void()> onDone) {
    if (!request || !delegate) throw std::invalid_argument("CmdDistributor::track: request and delegate are required");
    PromiseDelegate* raw = delegate.get();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished ids count as taken too, so an id cannot be used again after its request has
        // run.
        if (tracked_.count(id) || finished_.count(id))
            throw std::invalid_argument("CmdDistributor::track: request " + std::to_string(id) + " already tracked");
        tracked_.emplace(id, Entry{std::move(request), std::move(delegate), options, std::move(onDone), false});
    }
    if (options.dequeueMode == 1) {
        // Runs on a thread that waits before the value is there: on the
        // engine thread the request runs right away, elsewhere the engine
        // thread will get to it.
        raw->setWaitCallback([this, id] {
            if (isEngineThread()) runNow(id);
        });
    }
}

void CmdDistributor::enqueue(IDType id, const RunOptions& /*options*/, int /*flags*/) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tracked_.find(id);
        if (it == tracked_.end())
            throw std::invalid_argument("CmdDistributor::enqueue: request " + std::to_string(id) + " is not tracked");
        it->second.queued = true;
        queue_.push_back(id);
    }
    cv_.notify_all();
}

int CmdDistributor::executionStatus(IDType id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = finished_.find(id);
    return it == finished_.end() ? -1 : it->second;
}

void CmdDistributor::whenFinished(IDType id, std::function<void()> fn) {
    {
        // The check and the registration share one lock with the recording in execute, so the
        // callback is either stored in time or called right here, never lost. It is called outside
        // the lock and may use the distributor again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!finished_.count(id)) {
            finishWaiters_[id].push_back(std::move(fn));
            return;
        }
    }
    fn();
}

void CmdDistributor::loop() {
    for (;;) {
        IDType id;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) return;
            id = queue_.front();
            queue_.pop_front();
        }
        runNow(id);
    }
}

void CmdDistributor::runNow(IDType id) {
    Entry entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tracked_.find(id);
        // Taking the entry out of tracked_ decides who runs it. If request 1 waits for queued
        // request 2, the wait callback runs 2 at once; its id stays in queue_, and when loop
        // reaches it nothing is found.
        if (it == tracked_.end()) return;  // run already by another waiter
        entry = std::move(it->second);
        tracked_.erase(it);
    }
    execute(id, std::move(entry));
}

void CmdDistributor::execute(IDType id, Entry entry) {
    entry.delegate->claim();
    int status = 0;
    // Counted before the waiter is answered, so a waiter that got its answer
    // sees its request among those run.
    bool counted = false;
    auto count = [&] {
        // The flag keeps the count at one when setResult throws after count() and a catch block
        // calls it again.
        if (!counted) ++requestsRun_;
        counted = true;
    };
    try {
        auto iip = entry.request->getIIP();
        if (!iip) throw RuntimeException(2, "request without IIP");
        std::unique_ptr<IIPResult> result = iip->run();
        status = result ? result->getExecutionStatus() : 0;
        count();
        entry.delegate->setResult(std::move(result));
    } catch (const RuntimeException& e) {
        status = e.getExecutionStatus();
        count();
        entry.delegate->setException(boost::copy_exception(e));
    } catch (...) {
        status = 2;
        count();
        // Through std::exception_ptr the waiter gets the very type thrown.
        entry.delegate->setException(boost::exception_ptr(std::current_exception()));
    }
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded after the delegate was answered, so a waiter may hold its result while
        // executionStatus still gives -1. Code that needs the status should use whenFinished.
        finished_[id] = status;
        auto it = finishWaiters_.find(id);
        if (it != finishWaiters_.end()) {
            waiters = std::move(it->second);
            finishWaiters_.erase(it);
        }
    }
    // Both kinds of callback run on the thread that ran the request, after the status is recorded,
    // with onDone first.
    if (entry.onDone) entry.onDone();
    for (auto& fn : waiters) fn();
}

}  // namespace cmddistributor
