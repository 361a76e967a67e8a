/*
 * Ties a logger to one DLT context. The constructor registers it and drops the record when DLT
 * refuses, so afterwards dltContext_ is non-null exactly while registered_ is true; IsEnabled()
 * relies on this to choose between DLT's level and threshold_.
 */
#include <ara/log/logger.h>

#include <cstring>
#include <iostream>
#include <string>

#include "DltRecords.h"
#include "DltStreamOps.h"

namespace ara::log {

void detail::DltContextRecordDeleter::operator()(DltContextRecord* record) const noexcept { delete record; }

Logger::Logger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description, LogLevel level)
    : contextId_(static_cast<std::string>(contextId)), threshold_(level), dltContext_(new detail::DltContextRecord) {
    registered_ = vy::logtext::registerContext(dltContext_->context, contextId_, std::string(description).c_str(),
                                               static_cast<int>(level));
    if (!registered_) dltContext_.reset();
}

Logger::~Logger() { unregisterContext(); }

bool Logger::IsEnabled(LogLevel level) const {
    return vy::logtext::isEnabled(registered_ && dltContext_ ? &dltContext_->context : nullptr,
                                  static_cast<int>(threshold_), static_cast<int>(level));
}

void Logger::unregisterContext() {
    // Lets the registry's tear-down unregister first and ~Logger() call this again without effect.
    if (!registered_) return;
    dlt_unregister_context(&dltContext_->context);
    dltContext_.reset();
    registered_ = false;
}

}  // namespace ara::log
