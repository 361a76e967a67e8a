#include "LoggerBackend.h"

#include <iostream>
#include <mutex>

#include "DltBackend.h"
#include "ExecutionManifest.h"

namespace vy::soa::log {

namespace {

struct ConnectionState {
    // Held while a handler runs, so deliveries keep their order; recursive,
    // because a handler may start the back end, whose start is delivered too.
    std::recursive_mutex delivery;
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

std::shared_ptr<ILoggerBackend> GetLoggerBackend(bool reportUnknown) {
    const std::string& name = manifest_utils::GetExecutionManifest({}).logBackend;
    if (name.empty() || name == "DLT" || name == "dlt") return GetDLTBackend();
    if (name == "Spdlog" || name == "spdlog") return GetSpdlogLoggerBackend();
    if (reportUnknown) std::cerr << "soa:log:unknownLogBackend: " << name << ", defaulting to DLT" << std::endl;
    return GetDLTBackend();
}

void UpdateClientState(ClientState state) {
    auto& c = Connection();
    std::lock_guard<std::recursive_mutex> delivering(c.delivery);
    std::function<void(ClientState)> handler;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (state == c.current || !c.handler) return;
        c.current = state;
        handler = c.handler;
    }
    handler(state);
}

void AnnounceConnected(std::atomic<bool>& announced) {
    if (announced.exchange(true)) return;
    try {
        UpdateClientState(ClientState::kConnected);
    } catch (...) {
        // The handler is the application's; the back end runs all the same.
    }
}

void RegisterConnectionStateHandler(std::function<void(ClientState)> handler) {
    if (!handler) return;
    auto& c = Connection();
    std::lock_guard<std::recursive_mutex> delivering(c.delivery);
    ClientState current;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.handler = handler;
        current = c.current;
    }
    handler(current);
}

}  // namespace vy::soa::log
