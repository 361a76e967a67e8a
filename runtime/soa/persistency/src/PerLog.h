#pragma once
// Every log line of the storages goes to the "#PER" context; a line is built
// only when its level is enabled.

#include "vy/soa/log/Logger.h"

namespace vy::soa::per::detail {

vy::soa::log::Logger& perLogger();

}  // namespace vy::soa::per::detail

#define VY_PER_LOG(LEVEL, EXPR)                                            \
    do {                                                                   \
        auto& perLogger_ = ::vy::soa::per::detail::perLogger();            \
        if (perLogger_.IsEnabled(::vy::soa::log::LogLevel::LEVEL)) {       \
            perLogger_.WithLevel(::vy::soa::log::LogLevel::LEVEL) << EXPR; \
        }                                                                  \
    } while (false)
