#pragma once
// The DLT back end: the process is one DLT application, each logger one DLT
// context, each line one verbose message with one string argument.

#include <dlt/dlt.h>

#include <atomic>
#include <memory>
#include <string>

#include "LoggerBackend.h"

namespace vy::soa::log {

// DLT ids are four bytes: shorter ones are filled with 'X', longer ones cut.
std::string ToDltId(const std::string& text);

// LogLevel to the DLT level number (Off and unknown values become Warn).
int ToDltLevel(LogLevel level);

class DLTBackend : public ILoggerBackend {
public:
    ~DLTBackend() override;
    std::shared_ptr<IContextManager> CreateContextManager() override;
    bool Initialize() override;
    void Shutdown() override;
};

class DLTContextManager : public IContextManager {
public:
    bool RegisterContext(const std::string& contextId, const std::string& description) override;
    void UnregisterContext() override;
    void Log(LogLevel level, const std::string& text) override;

private:
    DltContext context_{};
    std::atomic<bool> registered_{false};
};

std::shared_ptr<DLTBackend> GetDLTBackend();

}  // namespace vy::soa::log
