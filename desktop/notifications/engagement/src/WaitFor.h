#pragma once
// Waiting for a connector future in this library: a future without a shared
// state is a programming fault that stops the process.

#include <stdexcept>

#include "connector/Future.h"
#include "foundation/core/diag/terminate.h"

namespace notifications::detail {

template <typename T>
T waitFor(const connector::Future<T>& future) {
    const auto& state = future.getValidState();
    FL_DIAG_ASSERT_MSG(state != nullptr, "Future state must be valid.");
    // Reached only with fatal assertions switched off.
    if (!state) throw std::logic_error("Future state must be valid.");
    return state->getResult();
}

}  // namespace notifications::detail
