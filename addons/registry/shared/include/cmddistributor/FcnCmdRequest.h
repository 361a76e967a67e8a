/*
 * Turns a typed callable into an engine command and brings its outcome back in two steps.
 * PackagedTaskIIP runs the callable and packs an already completed future into a boost::any, so
 * one non-template class can serve different result types. FcnCmdRequest owns that task, and
 * enqueueWithFuture pairs the request with a PromiseDelegateT whose future goes to the caller. The
 * delegate unpacks the result into its promise only once it has been claimed; an outcome that
 * arrives earlier is parked, and claim delivers it.
 */
#pragma once
// A plain function object run as a command request on the engine thread,
// its result carried back through a promise to the caller's future.
//
//   auto request = boost::make_shared<cmddistributor::FcnCmdRequest<bool>>(
//       out, err, boost::function<bool()>([] { return true; }), "AddOnsRegistry");
//   auto id = qel::detail::createID();
//   qel::Future<bool> f(distributor->enqueueWithFuture(request, cmddistributor::RunOptions(1, boost::none), id),
//                       boost::make_shared<qel::detail::CmdDistributorTaskReference>(distributor, id));
//   bool value = f.get();
//
// The task's own exception reaches get() on the caller's thread, with its
// type; so do a result of the wrong kind (std::bad_cast,
// boost::bad_any_cast) and, without a distributor,
// cmddistributor::RuntimeException "No CmdDistributor available" (status 2,
// futureWithoutCmdDistributor).

#include <boost/any.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "cmddistributor/CmdDistributor.h"
#include "foundation/core/diag/terminate.h"
#include "qel/Engine.h"
#include "qel/Future.h"

namespace cmddistributor {

namespace detail {
// The exception being handled, kept with its own type.
inline boost::exception_ptr currentException() { return boost::exception_ptr(std::current_exception()); }
}  // namespace detail

class PackagedTaskIIP : public IIP {
public:
    // The callable's type is known only here, so the constructor erases it: callable_ hides the
    // call and typeName_ keeps a pointer to the matching getTypeString instance.
    template <class F>
    PackagedTaskIIP(F func, boost::shared_ptr<hxutil::io::HXSink> out, boost::shared_ptr<hxutil::io::HXSink> err,
                    const char* name, const std::string& file)
        : IIP(name, IqmStreamID, std::move(out), std::move(err), file),
          callable_(createFunc(func)),
          typeName_(&getTypeString<decltype(func())>) {
        if (!func) throw std::invalid_argument("func cannot be empty.");
    }

    // Runs the function object; its value or exception is in the future
    // that the result's boost::any holds.
    std::unique_ptr<IIPResult> run() override { return std::make_unique<PackagedTaskResult>(callable_()); }
    std::string typeString() const { return typeName_(); }

    // Each call runs func again with a fresh promise. The future is boxed in a shared_ptr because
    // boost::any needs a copyable value and boost::future can only be moved.
    template <class F>
    static auto invokeFunc(F& func) -> boost::shared_ptr<boost::future<decltype(func())>> {
        using T = decltype(func());
        boost::promise<T> promise;
        try {
            promise.set_value(func());
        } catch (...) {
            promise.set_exception(detail::currentException());
        }
        // The promise is already satisfied on either path, so it can die with this function and a
        // later get() on the future does not block.
        return boost::make_shared<boost::future<T>>(promise.get_future());
    }

private:
    template <class F>
    static std::function<boost::any()> createFunc(F func) {
        // The lambda owns a copy of func and is mutable because invokeFunc takes it by non-const
        // reference; state the callable changes therefore lasts from one run to the next.
        return [func]() mutable { return boost::any(invokeFunc(func)); };
    }
    template <class T>
    static std::string getTypeString() {
        return detail::demangle(typeid(std::function<T()>));
    }

    std::function<boost::any()> callable_;
    std::string (*typeName_)();
};

template <class T>
class FcnCmdRequest : public CmdRequest {
public:
    using result_type = T;

    FcnCmdRequest(boost::shared_ptr<hxutil::io::HXSink> out, boost::shared_ptr<hxutil::io::HXSink> err,
                  boost::function<T()> func, const std::string& file)
        : CmdRequest(IqmStreamID, std::move(out), std::move(err)) {
        // Checked before func is moved into the task, so the message can name the full function
        // type.
        if (func.empty())
            throw std::invalid_argument("cannot invoke empty " + detail::demangle(typeid(boost::function<T()>)));
        // The parameters out and err were moved into the base class, so the sinks have to be read
        // back through its getters.
        task_ = boost::make_shared<PackagedTaskIIP>(std::move(func), getOutputSink(), getErrorSink(), "packaged_task",
                                                    file);
    }
    ~FcnCmdRequest() override = default;

    virtual boost::shared_ptr<PackagedTaskIIP> getPackagedTask() const { return task_; }
    boost::shared_ptr<IIP> getIIP() const override { return task_; }

private:
    boost::shared_ptr<PackagedTaskIIP> task_;
};

// claimed_ decides where an outcome goes: into pending_ while false, into promise_ once true.
// setResult and setException return false for parked and true for delivered.
template <class T>
class PromiseDelegateT : public PromiseDelegate {
public:
    using Transform = T (*)(IIPResult&);

    explicit PromiseDelegateT(Transform transform = &PromiseDelegateT::fromPackagedTask) : transform_(transform) {}
    ~PromiseDelegateT() override = default;

    boost::future<T> get_future() { return promise_.get_future(); }

    bool setResult(std::unique_ptr<IIPResult> result) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // Tested under the mutex so that claim cannot swap pending_ out between this test and the
        // store below, which would leave an outcome parked with nobody to deliver it.
        if (!claimed_.load()) {
            pending_ = std::make_unique<Pending>(Pending{std::move(result), boost::exception_ptr()});
            return false;
        }
        try {
            // The transform may throw, either from a failed cast or because the task itself threw;
            // the handlers below pass that on to the caller's future.
            promise_.set_value(transform_(*result));
        } catch (const boost::promise_already_satisfied&) {
            // A promise that already has an outcome would refuse set_exception too, so this one
            // goes to the caller of setResult.
            throw;
        } catch (...) {
            promise_.set_exception(detail::currentException());
        }
        // The result is destroyed before tryRunTask, while the mutex is still held.
        result.reset();
        tryRunTask();
        return true;
    }

    bool setException(boost::exception_ptr error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!claimed_.load()) {
            pending_ = std::make_unique<Pending>(Pending{nullptr, std::move(error)});
            return false;
        }
        promise_.set_exception(error);
        tryRunTask();
        return true;
    }

    void setWaitCallback(std::function<void()> callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boost::function<void(boost::promise<T>&)> onWait = [callback](boost::promise<T>&) { callback(); };
        promise_.set_wait_callback(onWait);
    }

    // Returns the execution status of a parked outcome, or 0 if none was parked or the delegate
    // was claimed before.
    int claim() override {
        std::unique_ptr<Pending> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (claimed_.load()) return 0;
            claimed_.store(true);
            // Taken out under the lock but delivered after it is released: setResult and
            // setException lock the same non-recursive mutex and would deadlock otherwise.
            pending.swap(pending_);
        }
        if (!pending) return 0;
        if (pending->result) {
            // Read first, because setResult takes ownership of the result and destroys it.
            const int status = pending->result->getExecutionStatus();
            setResult(std::move(pending->result));
            return status;
        }
        // Passes a copy of the pointer, so pending->error is still there to rethrow for its
        // status.
        setException(pending->error);
        try {
            boost::rethrow_exception(pending->error);
        } catch (const RuntimeException& e) {
            return e.getExecutionStatus();
        }
    }

    void giveUpPromise() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Moving the promise into a local makes its destructor report a broken promise to a future
        // still without an outcome; that happens at the closing brace, after tryRunTask.
        boost::promise<T> dropped(std::move(promise_));
        tryRunTask();
    }

    // The value of a packaged task's result: std::bad_cast for another kind
    // of result, boost::bad_any_cast for a task of another type.
    static T fromPackagedTask(IIPResult& result) {
        auto& packaged = dynamic_cast<PackagedTaskResult&>(result);
        // The cast needs the exact type: with T = bool, a task returning int stored a future<int>
        // pointer and fails here, although int converts to bool.
        auto future = boost::any_cast<boost::shared_ptr<boost::future<T>>>(packaged.getValue());
        return future->get();
    }

private:
    // A non-null result means success; otherwise error holds the exception. setResult must
    // therefore not be given a null result.
    struct Pending {
        std::unique_ptr<IIPResult> result;
        boost::exception_ptr error;
    };

    std::mutex mutex_;
    std::unique_ptr<Pending> pending_;
    boost::promise<T> promise_;
    Transform transform_;
};

template <class Request>
boost::future<typename Request::result_type> CmdDistributor::enqueueWithFuture(boost::shared_ptr<Request> request,
                                                                               RunOptions options, IDType id) {
    using T = typename Request::result_type;
    FL_DIAG_ASSERT_MSG(request, "enqueueWithFuture needs a request");
    FL_DIAG_ASSERT_MSG(request->getPackagedTask(), "enqueueWithFuture needs a packaged task");
    auto delegate = std::make_unique<PromiseDelegateT<T>>();
    // Taken before the delegate is moved into track, after which it can no longer be reached from
    // here.
    boost::future<T> future = delegate->get_future();
    // The delegate is handed over under id before enqueue is called with the same id, so it is in
    // place before the request is queued.
    track(request, std::move(delegate), options, id, 1, std::function<void()>());
    enqueue(id, RunOptions(options), 0);
    if (!future.valid())
        foundation::core::diag::terminate(
            "The future was not property constructed in CmdDistributor::enqueueWithFuture.", __FILE__, __LINE__,
            __func__);
    return future;
}

// The future of a request that had no distributor to go to.
template <class T>
qel::Future<T> futureWithoutCmdDistributor() {
    const RuntimeException error(2, "No CmdDistributor available");
    boost::future<T> future;
    // Throwing and catching lets currentException capture the error as a RuntimeException; the
    // future is ready at once, so get() throws without waiting.
    try {
        throw error;
    } catch (...) {
        future = boost::make_exceptional_future<T>(detail::currentException());
    }
    return qel::Future<T>(std::move(future), boost::make_shared<qel::detail::NullCmdDistributorTaskReference>());
}

}  // namespace cmddistributor
