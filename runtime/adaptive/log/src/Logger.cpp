#include <ara/log/logger.h>

#include <cstring>
#include <iostream>
#include <string>

#include "DltRecords.h"

namespace ara::log {

void detail::DltContextRecordDeleter::operator()(DltContextRecord* record) const noexcept { delete record; }

Logger::Logger(ara::core::BasicStringView<char> contextId, ara::core::BasicStringView<char> description, LogLevel level)
    : contextId_(static_cast<std::string>(contextId)), threshold_(level), dltContext_(new detail::DltContextRecord) {
    std::memset(&dltContext_->context, 0, sizeof dltContext_->context);
    const std::string descriptionText(description);
    const DltReturnValue result =
        dlt_register_context_ll_ts(&dltContext_->context, contextId_.c_str(), descriptionText.c_str(),
                                   static_cast<int>(level), DLT_TRACE_STATUS_OFF);
    registered_ = result >= 0;
    if (!registered_) {
        std::cout << "logging: unable to register context [" + contextId_ +
                         "] to DLT back-end. Error-code: " + std::to_string(static_cast<int>(result)) + "\n"
                  << std::flush;
        dltContext_.reset();
    }
}

Logger::~Logger() { unregisterContext(); }

bool Logger::IsEnabled(LogLevel level) const {
    const int value = static_cast<int>(level);
    if (!registered_) return value >= 1 && value <= static_cast<int>(threshold_);
    if (value > 6 || !dltContext_ || dltContext_->context.log_level_ptr == nullptr) return false;
    return level != LogLevel::kOff && value <= static_cast<int>(*dltContext_->context.log_level_ptr);
}

void Logger::unregisterContext() {
    if (!registered_) return;
    dlt_unregister_context(&dltContext_->context);
    dltContext_.reset();
    registered_ = false;
}

}  // namespace ara::log
