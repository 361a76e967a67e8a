#include "DltBackend.h"

#include <syslog.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <shared_mutex>

#include "ExecutionManifest.h"

namespace vy::soa::log {

namespace {

std::once_flag gDltOnce;
std::shared_ptr<DLTBackend> gDltHolder;

// Mode code of the library's own diagnostics for the console route.
constexpr int kDltInternalLogMode = 4;

// Without a daemon the library's own exit handler retries buffered messages
// for ten seconds by default; an application must not hang that long on its
// way out.
constexpr std::uint32_t kResendTimeoutAtExitMs = 500;

// This library version reports nothing from dlt_log_init.
int DltLogInit(int mode) {
    dlt_log_init(mode);
    return 0;
}

// Set once the exit handler has released the library. A DLT call after that
// would set the library up again (a fresh FIFO and threads while the process
// ends), so the contexts and the back end skip their own release then.
std::atomic<bool> gDltReleasedAtExit{false};

// Lines in progress hold it shared; the exit handler takes it alone, so no
// line is half-way into the library when it is released. Never destroyed:
// threads may still log while the process ends.
std::shared_mutex& LibraryLock() {
    static std::shared_mutex* const lock = new std::shared_mutex;
    return *lock;
}

// libdlt prints local lines from one shared buffer: lines of several threads
// would overwrite each other there, so console lines go in one at a time.
std::atomic<bool> gPrintsLocally{false};

// Never destroyed, like the library lock below.
std::mutex& LocalLines() {
    static std::mutex* const lines = new std::mutex;
    return *lines;
}

// Lines the library still buffers (the daemon was busy or not yet there)
// are sent before the application is unregistered, not dropped.
void UnregisterAppAtExit() {
    std::unique_lock<std::shared_mutex> lines(LibraryLock());
    gDltReleasedAtExit.store(true);
    dlt_unregister_app_flush_buffered_logs();
    dlt_free();
    // The library's own exit handler runs after this one and would only warn
    // that the library is already released.
    dlt_log_set_level(LOG_ERR);
}

std::string WithDltExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A leading dot names a hidden file; it is not an extension.
    if (dot == std::string::npos || dot <= nameStart) return path + ".dlt";
    return path.substr(0, dot) + ".dlt";
}

}  // namespace

std::string ToDltId(const std::string& text) {
    std::string id = text.substr(0, 4);
    id.resize(4, 'X');
    return id;
}

int ToDltLevel(LogLevel level) {
    const int v = static_cast<int>(level);
    if (v >= 1 && v <= 6) return v;
    return DLT_LOG_WARN;
}

std::shared_ptr<DLTBackend> GetDLTBackend() { return InitializeBackendOnce(gDltOnce, gDltHolder, "DLTBackend"); }

DLTBackend::~DLTBackend() { Shutdown(); }

std::shared_ptr<IContextManager> DLTBackend::CreateContextManager() {
    if (!GetDLTBackend()) return {};
    return std::make_shared<DLTContextManager>();
}

bool DLTBackend::Initialize() {
    const auto& manifest = manifest_utils::GetExecutionManifest({});
    const std::string appId = ToDltId(manifest.applicationId);
    const std::string& description = manifest.logDescription;
    const std::string& mode = manifest.logMode;
    std::string filePath = manifest.logFilePath;

    bool console = mode.empty() || mode == "Console";
    std::string modeText = "LogMode: Network (DLT daemon)";

    if (mode == "File") {
        if (filePath.empty()) filePath = appId;
        filePath = WithDltExtension(filePath);
        if (dlt_init_file(filePath.c_str()) != 0) {
            std::cerr << "Failed to initialize DLT file logging, switching to console." << std::endl;
            console = true;
        } else {
            // The library writes nothing to the file until a limit is set.
            dlt_set_filesize_max(4294967295u);
            modeText = "LogMode: File, LogFilePath: " + filePath;
        }
    }
    if (console) {
        modeText = "LogMode: Console";
        const int initResult = DltLogInit(kDltInternalLogMode);
        if (initResult != 0) {
            std::cerr << "Failed to initialize DLT console logging, error code: " << initResult << std::endl;
        }
        const int printResult = dlt_enable_local_print();
        if (printResult != 0) {
            std::cerr << "Failed to enable DLT local print, error code: " << printResult << std::endl;
        }
        if (initResult != 0 || printResult != 0) DltLogInit(kDltInternalLogMode);
        gPrintsLocally.store(true);
    }

    dlt_set_resend_timeout_atexit(kResendTimeoutAtExitMs);
    const int registerResult = dlt_register_app(appId.c_str(), description.c_str());
    if (registerResult != 0) {
        std::cerr << "Failed to register DLT app, error code: " << registerResult << std::endl;
        return false;
    }
    std::atexit(UnregisterAppAtExit);
    std::cerr << "Using DLT logging backend, " << modeText << std::endl;
    return true;
}

void DLTBackend::Shutdown() {
    // Released at exit already: libdlt's own exit handler may still hold
    // its lock, so ours is not taken again.
    if (gDltReleasedAtExit.load()) return;
    std::unique_lock<std::shared_mutex> lines(LibraryLock());
    if (gDltReleasedAtExit.exchange(true)) return;
    dlt_unregister_app();
    dlt_free();
}

bool DLTContextManager::RegisterContext(const std::string& contextId, const std::string& description) {
    const std::string id = ToDltId(contextId);
    const std::string& text = description.empty() ? id : description;
    const int result =
        dlt_register_context_ll_ts(&context_, id.c_str(), text.c_str(), DLT_LOG_VERBOSE, DLT_TRACE_STATUS_OFF);
    if (result != 0) {
        std::cerr << "Failed to register DLT context: " << id << std::endl;
    } else {
        registered_.exchange(true);
    }
    return registered_.load();
}

void DLTContextManager::UnregisterContext() {
    std::shared_lock<std::shared_mutex> line(LibraryLock());
    if (registered_.exchange(false) && !gDltReleasedAtExit.load()) dlt_unregister_context(&context_);
}

void DLTContextManager::Log(LogLevel level, const std::string& text) {
    // After the exit handler released the library, a call would set it up
    // again (a new FIFO and threads while the process ends).
    std::shared_lock<std::shared_mutex> line(LibraryLock());
    if (!registered_.load() || gDltReleasedAtExit.load()) return;
    std::unique_lock<std::mutex> local(LocalLines(), std::defer_lock);
    if (gPrintsLocally.load()) local.lock();
    DltContextData data;
    if (dlt_user_log_write_start(&context_, &data, static_cast<DltLogLevelType>(ToDltLevel(level))) > 0) {
        dlt_user_log_write_string(&data, text.c_str());
        dlt_user_log_write_finish(&data);
    }
}

}  // namespace vy::soa::log
