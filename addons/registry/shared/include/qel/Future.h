#pragma once
// The future of a request posted to the engine, holding the request's task
// reference for as long as the caller waits on it.
//
//   qel::Future<bool> f(distributor->enqueueWithFuture(request, options, id), reference);
//   bool enabled = f.get();   // the task's value, or its exception rethrown

#include <boost/shared_ptr.hpp>
#include <boost/thread/future.hpp>
#include <memory>
#include <stdexcept>

#include "qel/TaskReference.h"

namespace foundation::concurrent {

template <class T>
class future : public boost::future<T> {
public:
    future(boost::future<T>&& f, std::shared_ptr<qel::TaskSharedState> state)
        : boost::future<T>(std::move(f)), state_(std::move(state)) {}
    future(future&&) = default;
    future& operator=(future&&) = default;
    virtual ~future() = default;

    // Continuations are not offered on engine futures.
    template <class F>
    boost::future<void> then(F&&) {
        throw std::runtime_error("then is unsupported");
    }

    const std::shared_ptr<qel::TaskSharedState>& taskState() const { return state_; }

private:
    std::shared_ptr<qel::TaskSharedState> state_;
};

}  // namespace foundation::concurrent

namespace qel {

template <class T>
class Future : public foundation::concurrent::future<T> {
public:
    Future(boost::future<T>&& f, boost::shared_ptr<TaskReference> reference)
        : foundation::concurrent::future<T>(std::move(f), reference ? reference->sharedState() : nullptr),
          reference_(std::move(reference)) {}

    const boost::shared_ptr<TaskReference>& taskReference() const { return reference_; }

private:
    boost::shared_ptr<TaskReference> reference_;
};

}  // namespace qel
