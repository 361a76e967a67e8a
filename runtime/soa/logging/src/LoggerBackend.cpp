#include "LoggerBackend.h"

#include <iostream>
#include <mutex>

#include "DltBackend.h"
#include "ExecutionManifest.h"

namespace vy::soa::log {

namespace {

struct ConnectionState {
    std::mutex mutex;
    std::function<void(ClientState)> handler;
    ClientState current = ClientState::kUnknown;
};

ConnectionState& Connection() {
    static ConnectionState state;
    return state;
}

std::once_flag gMissingSpdlogOnce;

}  // namespace

// Stands in while the spdlog back end is not part of the library: a
// selection of it answers like a back end whose start failed. The back end's
// own source file provides the real definition, which replaces this one.
__attribute__((weak)) std::shared_ptr<ILoggerBackend> GetSpdlogLoggerBackend() {
    std::call_once(gMissingSpdlogOnce, [] { std::cerr << "Failed to initialize SpdlogBackend" << std::endl; });
    return {};
}

std::shared_ptr<ILoggerBackend> GetLoggerBackend() {
    const std::string& name = manifest_utils::GetExecutionManifest({}).logBackend;
    if (name.empty() || name == "DLT" || name == "dlt") return GetDLTBackend();
    if (name == "Spdlog" || name == "spdlog") return GetSpdlogLoggerBackend();
    std::cerr << "soa:log:unknownLogBackend: " << name << ", defaulting to DLT" << std::endl;
    return GetDLTBackend();
}

void UpdateClientState(ClientState state) {
    auto& c = Connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (state != c.current && c.handler) {
        c.current = state;
        c.handler(state);
    }
}

void RegisterConnectionStateHandler(std::function<void(ClientState)> handler) {
    if (!handler) return;
    auto& c = Connection();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.handler = std::move(handler);
    c.handler(c.current);
}

}  // namespace vy::soa::log
