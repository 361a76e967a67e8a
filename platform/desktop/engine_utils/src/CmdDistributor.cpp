/*
 * Runs command requests on one engine thread owned by the distributor. A request must be tracked
 * under its id before that id is enqueued; the loop pops ids and passes them to runNow, which
 * takes the entry out of the tracked map, and execute then delivers the result or error to the
 * delegate, records the status and calls the finish callbacks. One mutex in Core guards the maps,
 * the queue and the stop flag, and is released before requests or callbacks run. The thread shares
 * ownership of Core, so that state can outlive the distributor.
 */
#include "cmddistributor/CmdDistributor.h"

#include <cstdlib>
#include <cxxabi.h>
#include <future>

#include "foundation/core/diag/terminate.h"

namespace cmddistributor {

namespace detail {

// __cxa_demangle returns a malloc'ed buffer, hence the std::free deleter. A name it cannot decode
// is returned in its mangled form.
std::string demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace detail

// Runs nothing itself: it marks the promise done and wakes every waiter. The flag is set under the
// mutex so that a waiter between its check and its sleep cannot miss the wake-up.
void PromiseDelegate::tryRunTask() {
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        done_ = true;
    }
    doneCv_.notify_all();
}

void PromiseDelegate::waitTillReady() {
    std::unique_lock<std::mutex> lock(doneMutex_);
    // The predicate makes this return at once when the promise is already done, and go back to
    // sleep after a spurious wake-up.
    doneCv_.wait(lock, [this] { return done_; });
}

bool PromiseDelegate::isPromiseDone() const {
    std::lock_guard<std::mutex> lock(doneMutex_);
    return done_;
}

struct CmdDistributor::Core {
    struct Entry {
        boost::shared_ptr<CmdRequest> request;
        std::unique_ptr<PromiseDelegate> delegate;
        RunOptions options;
        std::function<void()> onDone;
    };

    mutable std::mutex mutex;
    std::condition_variable cv;
    // Holds an entry from track until runNow or releaseLeft takes it out.
    std::map<IDType, Entry> tracked;
    // May hold ids whose request has already run through the wait callback; runNow skips those.
    std::deque<IDType> queue;
    // Entries are never removed, so a finished id cannot be tracked again.
    std::map<IDType, int> finished;
    std::map<IDType, std::vector<std::function<void()>>> finishWaiters;
    bool stopping = false;
    std::atomic<std::size_t> requestsRun{0};
    std::thread::id engineId;

    void loop() {
        for (;;) {
            IDType id;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [this] { return stopping || !queue.empty(); });
                // Checked before the queue is read, so ids still queued at the stop are not run;
                // releaseLeft answers their delegates instead.
                if (stopping) break;
                id = queue.front();
                queue.pop_front();
            }
            // Called without the lock, because the request's code may call track or enqueue, which
            // lock the same non-recursive mutex.
            runNow(id);
        }
        releaseLeft();
    }

    // Whoever still waits is released with an error instead of blocking.
    void releaseLeft() {
        std::map<IDType, Entry> left;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Emptying the map under the lock lets the delegates be answered below without holding
            // it.
            left.swap(tracked);
        }
        for (auto& [id, entry] : left) {
            entry.delegate->claim();
            entry.delegate->setException(boost::copy_exception(RuntimeException(2, "CmdDistributor stopped")));
        }
    }

    // Runs the tracked request if no other thread took it first.
    void runNow(IDType id) {
        Entry entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = tracked.find(id);
            if (it == tracked.end()) return;
            // Taking the entry out under the lock decides who runs it. If request 7 is queued and
            // the engine thread then waits for it, the wait callback runs it here; when the loop
            // later pops 7, the lookup finds nothing and returns.
            entry = std::move(it->second);
            tracked.erase(it);
        }
        execute(id, entry);
    }

    void execute(IDType id, Entry& entry) {
        entry.delegate->claim();
        int status = 0;
        std::unique_ptr<IIPResult> result;
        boost::exception_ptr failure;
        try {
            auto iip = entry.request->getIIP();
            // Lands in the first handler below, so it reaches the waiter like an error thrown by
            // the run itself.
            if (!iip) throw RuntimeException(2, "request without IIP");
            result = iip->run();
            // A run that returns no result counts as status 0 and hands the delegate a null
            // result.
            status = result ? result->getExecutionStatus() : 0;
        } catch (const RuntimeException& e) {
            status = e.getExecutionStatus();
            failure = boost::copy_exception(e);
        } catch (...) {
            status = 2;
            // Through std::exception_ptr the waiter gets the very type thrown.
            failure = boost::exception_ptr(std::current_exception());
        }
        // Counted before the waiter can see the answer.
        ++requestsRun;
        if (failure)
            entry.delegate->setException(failure);
        else
            entry.delegate->setResult(std::move(result));
        std::vector<std::function<void()>> waiters;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Storing the status and collecting the waiters in one locked step pairs with
            // whenFinished: a callback is either collected here or called directly there, never
            // both and never lost.
            finished[id] = status;
            auto it = finishWaiters.find(id);
            if (it != finishWaiters.end()) {
                waiters = std::move(it->second);
                finishWaiters.erase(it);
            }
        }
        // Runs after the delegate is answered and the status recorded, and before the whenFinished
        // callbacks, which follow in the order they were added.
        if (entry.onDone) entry.onDone();
        for (auto& fn : waiters) fn();
    }
};

CmdDistributor::CmdDistributor(const std::string& threadName) : core_(std::make_shared<Core>()) {
    // The constructor blocks on this until the thread has stored its id, so isEngineThread and the
    // wait callbacks find engineId set.
    std::promise<void> started;
    auto ready = started.get_future();
    // Captures the core rather than this, since a detached thread goes on using it after the
    // distributor is destroyed.
    engine_ = std::thread([core = core_, threadName, &started] {
        foundation::core::diag::setCurrentThreadName(threadName);
        {
            std::lock_guard<std::mutex> lock(core->mutex);
            core->engineId = std::this_thread::get_id();
        }
        started.set_value();
        core->loop();
    });
    ready.get();
}

CmdDistributor::~CmdDistributor() {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Set under the mutex so that the loop cannot check its predicate, miss the change and
        // then sleep through the notification.
        core_->stopping = true;
    }
    core_->cv.notify_all();
    // On the engine thread itself the thread ends on its own once the
    // request it runs has returned; it keeps the core alive until then.
    if (engine_.get_id() == std::this_thread::get_id())
        engine_.detach();
    else if (engine_.joinable())
        engine_.join();
}

bool CmdDistributor::isEngineThread() const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return std::this_thread::get_id() == core_->engineId;
}

void CmdDistributor::track(boost::shared_ptr<CmdRequest> request, std::unique_ptr<PromiseDelegate> delegate,
                           const RunOptions& options, IDType id, int /*priority*/, std::function<void()> onDone) {
    if (!request || !delegate) throw std::invalid_argument("CmdDistributor::track: request and delegate are required");
    PromiseDelegate* raw = delegate.get();
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Refuses an id that is waiting to run or has finished, since both maps are keyed by it.
        if (core_->tracked.count(id) || core_->finished.count(id))
            throw std::invalid_argument("CmdDistributor::track: request " + std::to_string(id) + " already tracked");
        core_->tracked.emplace(id, Core::Entry{std::move(request), std::move(delegate), options, std::move(onDone)});
    }
    if (options.dequeueMode == 1) {
        // Runs on a thread that waits before the value is there: on the
        // engine thread the request runs right away, elsewhere the engine
        // thread will get to it.
        std::weak_ptr<Core> weak = core_;
        raw->setWaitCallback([weak, id] {
            auto core = weak.lock();
            if (!core) return;
            bool onEngine;
            {
                std::lock_guard<std::mutex> lock(core->mutex);
                onEngine = std::this_thread::get_id() == core->engineId;
            }
            // The lock above is released by now, as runNow takes it again.
            if (onEngine) core->runNow(id);
        });
    }
}

void CmdDistributor::enqueue(IDType id, const RunOptions& /*options*/, int /*flags*/) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // An id that has already been run is refused too, because runNow removed it. Queuing a
        // tracked id twice is accepted; the second pop finds no entry.
        if (!core_->tracked.count(id))
            throw std::invalid_argument("CmdDistributor::enqueue: request " + std::to_string(id) + " is not tracked");
        core_->queue.push_back(id);
    }
    core_->cv.notify_all();
}

int CmdDistributor::executionStatus(IDType id) const {
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto it = core_->finished.find(id);
    // -1 stands for any id without a recorded status: unknown, waiting or still running.
    return it == core_->finished.end() ? -1 : it->second;
}

void CmdDistributor::whenFinished(IDType id, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->finished.count(id)) {
            core_->finishWaiters[id].push_back(std::move(fn));
            return;
        }
    }
    // Already finished, so the callback runs at once on the caller's thread, outside the lock so
    // that it may call the distributor.
    fn();
}

// Counts failed requests as well, but not those released at the stop.
std::size_t CmdDistributor::requestsRun() const { return core_->requestsRun.load(); }

}  // namespace cmddistributor
