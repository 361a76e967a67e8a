#pragma once
// A deferred continuation of a reply: nothing runs until the first get() or
// wait() on the returned future, which then takes the answer out of the
// reply handle and runs the continuation on the waiting thread, once.
// Errors of either step are stored in the future. wait_for/wait_until report
// std::future_status::deferred and run nothing.
//
//   std::future<bool> done = then(stub["m"](std::move(request)), [](Message answer) { return decode(answer); });

#include <future>
#include <type_traits>

#include "agent/core/transport/ReplyFuture.h"

namespace agent::core::serviceutils {

template <typename Continuation>
auto then(transport::ReplyFuture reply, Continuation continuation)
    -> std::future<std::invoke_result_t<Continuation, transport::Message>> {
    return std::async(std::launch::deferred,
                      [reply = std::move(reply), continuation = std::move(continuation)]() mutable {
                          return continuation(reply.get());
                      });
}

}  // namespace agent::core::serviceutils
