#pragma once
// The engine's command distributor: requests posted from any thread run one
// after another, in the order posted, on the one engine thread it owns.
//
//   auto distributor = boost::make_shared<cmddistributor::CmdDistributor>("QelEngine");
//   boost::future<int> f = distributor->enqueueWithFuture(request, options, id);   // see FcnCmdRequest.h
//
// A request is tracked with its promise delegate (which the distributor then
// owns) and queued; the engine thread claims the delegate, runs the request's
// IIP and hands the result (or the exception it threw) to the delegate.
// A request posted with dequeue mode 1 is also run at once on a thread of
// the engine that waits for it: the distributor installs the delegate's wait
// callback, so a request posted and awaited on the engine thread itself is
// never queued behind the request that waits for it. Destruction stops the
// engine thread after the request it runs; requests still queued get a
// RuntimeException "CmdDistributor stopped" (execution status 2).

#include <atomic>
#include <boost/any.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "fl/ustring.h"
#include "hxutil/io/HXSink.h"

namespace foundation::msg_svc::exchange {
using IDType = std::uint64_t;
}

namespace cmddistributor {

constexpr int IqmStreamID = -2;

namespace detail {
// The readable name of a type ("std::function<bool ()>").
std::string demangle(const std::type_info& type);
}  // namespace detail

// A failed request: its message and the engine's execution status.
class RuntimeException : public std::runtime_error {
public:
    RuntimeException(int executionStatus, const std::string& message)
        : std::runtime_error(message), executionStatus_(executionStatus) {}
    int getExecutionStatus() const { return executionStatus_; }

private:
    int executionStatus_;
};

struct RunOptions {
    RunOptions() = default;
    RunOptions(int dequeueMode, boost::optional<fl::ustring> interpreter)
        : dequeueMode(dequeueMode), interpreterName(std::move(interpreter)) {}
    int dequeueMode = 0;
    boost::optional<fl::ustring> interpreterName;
};

// What a finished request hands back.
class IIPResult {
public:
    explicit IIPResult(int executionStatus = 0) : executionStatus_(executionStatus) {}
    virtual ~IIPResult() = default;
    int getExecutionStatus() const { return executionStatus_; }

private:
    int executionStatus_;
};

// The result of a packaged task: whatever its callable returned.
class PackagedTaskResult : public IIPResult {
public:
    explicit PackagedTaskResult(boost::any value, int executionStatus = 0)
        : IIPResult(executionStatus), value_(std::move(value)) {}
    const boost::any& getValue() const { return value_; }

private:
    boost::any value_;
};

// A unit of work the engine runs.
class IIP {
public:
    using IDType = foundation::msg_svc::exchange::IDType;
    IIP(std::string name, int streamId, boost::shared_ptr<hxutil::io::HXSink> out,
        boost::shared_ptr<hxutil::io::HXSink> err, std::string file)
        : name_(std::move(name)),
          streamId_(streamId),
          out_(std::move(out)),
          err_(std::move(err)),
          file_(std::move(file)) {}
    virtual ~IIP() = default;
    // Runs the work on the engine thread.
    virtual std::unique_ptr<IIPResult> run() = 0;
    const std::string& getName() const { return name_; }
    int getStreamID() const { return streamId_; }
    const std::string& getFile() const { return file_; }
    boost::shared_ptr<hxutil::io::HXSink> getOutputSink() const { return out_; }
    boost::shared_ptr<hxutil::io::HXSink> getErrorSink() const { return err_; }

private:
    std::string name_;
    int streamId_;
    boost::shared_ptr<hxutil::io::HXSink> out_;
    boost::shared_ptr<hxutil::io::HXSink> err_;
    std::string file_;
};

// A request as the distributor queues it: the IIP it runs and its sinks.
class CmdRequest {
public:
    CmdRequest(int streamId, boost::shared_ptr<hxutil::io::HXSink> out, boost::shared_ptr<hxutil::io::HXSink> err)
        : streamId_(streamId), out_(std::move(out)), err_(std::move(err)) {}
    virtual ~CmdRequest() = default;
    virtual boost::shared_ptr<IIP> getIIP() const = 0;
    int getStreamID() const { return streamId_; }
    boost::shared_ptr<hxutil::io::HXSink> getOutputSink() const { return out_; }
    boost::shared_ptr<hxutil::io::HXSink> getErrorSink() const { return err_; }

private:
    int streamId_;
    boost::shared_ptr<hxutil::io::HXSink> out_;
    boost::shared_ptr<hxutil::io::HXSink> err_;
};

// The distributor's side of a request's promise. A derived delegate keeps
// the promise; the base keeps the claimed flag and whether the promise has
// been satisfied (tryRunTask marks it and wakes waitTillReady).
class PromiseDelegate {
public:
    PromiseDelegate() = default;
    virtual ~PromiseDelegate() = default;
    PromiseDelegate(const PromiseDelegate&) = delete;
    PromiseDelegate& operator=(const PromiseDelegate&) = delete;

    // Each returns whether the delegate was claimed (and so delivered).
    virtual bool setResult(std::unique_ptr<IIPResult> result) = 0;
    virtual bool setException(boost::exception_ptr error) = 0;
    virtual void setWaitCallback(std::function<void()> callback) = 0;
    virtual void waitTillReady();
    virtual bool isPromiseDone() const;
    // Delivers a pending outcome; its execution status, or 0.
    virtual int claim() = 0;
    virtual void giveUpPromise() = 0;

protected:
    // Marks the promise satisfied (or given up) and wakes its waiters.
    void tryRunTask();

    std::atomic<bool> claimed_{false};

private:
    mutable std::mutex doneMutex_;
    std::condition_variable doneCv_;
    bool done_ = false;
};

class CmdDistributor {
public:
    using IDType = foundation::msg_svc::exchange::IDType;

    // Starts the engine thread, named threadName (the system keeps 15 bytes).
    explicit CmdDistributor(const std::string& threadName = "QelEngine");
    ~CmdDistributor();
    CmdDistributor(const CmdDistributor&) = delete;
    CmdDistributor& operator=(const CmdDistributor&) = delete;

    // Posts request and returns its future; defined with the request
    // templates (FcnCmdRequest.h).
    template <class Request>
    boost::future<typename Request::result_type> enqueueWithFuture(boost::shared_ptr<Request> request,
                                                                   RunOptions options, IDType id);

    // Keeps request and its delegate under id. priority and onDone are kept
    // for the engine's tracking (onDone runs on the thread that finished
    // the request). Throws std::invalid_argument for a null request or
    // delegate or an id already tracked.
    void track(boost::shared_ptr<CmdRequest> request, std::unique_ptr<PromiseDelegate> delegate,
               const RunOptions& options, IDType id, int priority, std::function<void()> onDone);
    // Queues a tracked request for the engine thread. Throws
    // std::invalid_argument for an id that is not tracked.
    void enqueue(IDType id, const RunOptions& options, int flags);

    bool isEngineThread() const;
    // The execution status of a finished request (-1 while it is pending or
    // unknown).
    int executionStatus(IDType id) const;
    // Calls fn once the request has finished (at once when it has).
    void whenFinished(IDType id, std::function<void()> fn);
    std::size_t requestsRun() const;

    struct Core;

private:
    // The engine thread holds the core too: the distributor may go away on
    // that very thread (a request holding its last reference).
    std::shared_ptr<Core> core_;
    std::thread engine_;
};

}  // namespace cmddistributor
