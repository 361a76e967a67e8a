/*
 * Writes log lines through spdlog to one sink chosen by the manifest: console, file or network.
 * GetSpdlogBackend sets up the sink, the line format and a single worker thread once for the
 * process. Each context manager then builds its own asynchronous logger over that shared sink and
 * queue, so Log only enqueues and the worker does the writing. Shutdown drains the queue before
 * the back end lets go of its sinks.
 */
#include "SpdlogBackend.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "ExecutionManifest.h"
#include "TcpSink.h"

namespace vy::soa::log {

namespace {

// Capacity of the queue shared by the loggers; when it is full, the oldest records are
// overwritten.
constexpr std::size_t kQueueRecords = 8192;
// %* and %& are the custom flags defined below, for the application id and the level name; %n is
// the context id. %^ and %$ bound the coloured part, here the level. A line reads "[time] [app]
// [ctx] [Warn] text".
constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%*] [%n] [%^%&%$] %v";
constexpr const char* kFileFallback = "Failed to initialize spdlog file logging, switching to console.";
constexpr int kDefaultPort = 5140;

// Made at load time, before the logger registry, so destroyed after it.
std::once_flag gSpdlogOnce;
std::shared_ptr<SpdlogBackend> gSpdlogHolder;

// Holds its own copy of the id, so formatting on the worker thread does not depend on the
// manifest's string.
class AppIdFlagFormatter : public spdlog::custom_flag_formatter {
public:
    explicit AppIdFlagFormatter(std::string appId) : appId_(std::move(appId)) {}
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
        dest.append(appId_.data(), appId_.data() + appId_.size());
    }
    // A cloned pattern formatter clones its custom flags too, so the copy has to carry the id
    // along.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return spdlog::details::make_unique<AppIdFlagFormatter>(appId_);
    }

private:
    std::string appId_;
};

// Prints the names from LevelName in place of spdlog's own, for example "Warn" where spdlog writes
// "warning".
class LevelNameFlagFormatter : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string_view name = LevelName(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return spdlog::details::make_unique<LevelNameFlagFormatter>();
    }
};

// The console mutex is shared with spdlog's other console sinks, so their lines do not interleave.
// Automatic mode colours output only when it goes to a capable terminal.
spdlog::sink_ptr ConsoleSink() {
    return std::make_shared<spdlog::sinks::ansicolor_stdout_sink<spdlog::details::console_mutex>>(
        spdlog::color_mode::automatic);
}

// "logs/app.txt" -> "logs/app.log"; a base without extension gains ".log".
std::string LogFilePath(const std::string& filePath, const std::string& appId) {
    // The path wins over the application id, and "spdlog" is the last resort. The conditional
    // yields a temporary string, which this reference keeps alive until the function returns.
    const std::string& base = !filePath.empty() ? filePath : !appId.empty() ? appId : std::string("spdlog");
    return std::filesystem::path(base).replace_extension(".log").string();
}

// Falls back to the console when the file cannot be used. modeText changes only once the file sink
// exists, so after a fallback the caller's console text still holds.
spdlog::sink_ptr FileSinkOrConsole(const std::string& path, std::string& modeText) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A bare file name has no parent and goes to the working directory. The error_code overload
    // reports an unreadable path as false instead of throwing.
    if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
        std::cerr << kFileFallback << std::endl;
        return ConsoleSink();
    }
    try {
        // The false means append: lines from earlier runs stay in the file.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink<std::mutex>>(path, false);
        modeText = "LogMode: File, LogFilePath: " + path;
        return sink;
    } catch (const std::exception&) {
        std::cerr << kFileFallback << std::endl;
        return ConsoleSink();
    }
}

std::string EnvOr(const char* name, const std::string& fallback) {
    // A variable set to the empty string counts as unset.
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : fallback;
}

// As the standard string-to-int conversion reads it; unreadable: the default.
int LogPort() {
    const std::string text = EnvOr("SOA_LOG_PORT", "");
    if (text.empty()) return kDefaultPort;
    try {
        // Leading digits are enough: "5141x" reads as 5141. Text without a number and numbers too
        // large for int throw different exceptions, both derived from logic_error.
        return std::stoi(text);
    } catch (const std::logic_error&) {
        return kDefaultPort;
    }
}

spdlog::sink_ptr NetworkSink(std::string& modeText) {
    TcpSinkConfig config;
    config.host = EnvOr("SOA_LOG_HOST", "127.0.0.1");
    config.port = LogPort();
    config.timeout = std::chrono::milliseconds(1000);
    config.lazyConnect = true;
    // Has to be composed before the configuration is moved into the sink.
    modeText = "LogMode: Network, Host: " + config.host + ", Port: " + std::to_string(config.port);
    return std::make_shared<TcpSink>(std::move(config));
}

// Mode names match exactly, case included; any other value, such as "file", selects the console.
spdlog::sink_ptr MakeSink(const manifest_utils::ExecutionManifest& manifest, std::string& modeText) {
    if (manifest.logMode == "File") {
        return FileSinkOrConsole(LogFilePath(manifest.logFilePath, manifest.applicationId), modeText);
    }
    if (manifest.logMode == "Network") return NetworkSink(modeText);
    return ConsoleSink();
}

// The sink of the manifest's mode, the worker and the line format; throws
// what spdlog or the system throws.
void SetUp(const manifest_utils::ExecutionManifest& manifest, std::vector<spdlog::sink_ptr>& sinks,
           std::shared_ptr<spdlog::details::thread_pool>& threadPool, std::string& modeText) {
    sinks.push_back(MakeSink(manifest, modeText));
    // A single worker writes the records in the order they were queued.
    threadPool = std::make_shared<spdlog::details::thread_pool>(kQueueRecords, 1);
    // Each sink takes ownership of its formatter, so one is built per sink.
    for (auto& sink : sinks) {
        auto formatter =
            spdlog::details::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
        // The flags must be added before set_pattern, which compiles the pattern and looks up
        // custom flags as it goes.
        formatter->add_flag<AppIdFlagFormatter>('*', manifest.applicationId)
            .add_flag<LevelNameFlagFormatter>('&')
            .set_pattern(kPattern);
        sink->set_formatter(std::move(formatter));
    }
}

}  // namespace

const char* LevelName(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace: return "Verbose";
    case spdlog::level::debug: return "Debug";
    case spdlog::level::info: return "Info";
    case spdlog::level::warn: return "Warn";
    case spdlog::level::err: return "Error";
    case spdlog::level::critical: return "Fatal";
    case spdlog::level::off: return "Off";
    default: return "Warn";
    }
}

std::shared_ptr<SpdlogBackend> GetSpdlogBackend() {
    return InitializeBackendOnce(gSpdlogOnce, gSpdlogHolder, "SpdlogBackend");
}

// Replaces the front end's weak stand-in.
std::shared_ptr<ILoggerBackend> GetSpdlogLoggerBackend() { return GetSpdlogBackend(); }

// Harmless after an explicit Shutdown, since the second call finds the flag already cleared.
SpdlogBackend::~SpdlogBackend() { Shutdown(); }

std::shared_ptr<IContextManager> SpdlogBackend::CreateContextManager() {
    // Covers both the time before a successful Initialize and the time after Shutdown.
    if (!initialised_.load()) return {};
    return std::make_shared<SpdlogContextManager>();
}

bool SpdlogBackend::Initialize() {
    const auto& manifest = manifest_utils::GetExecutionManifest({});
    std::string modeText = "LogMode: Console";
    try {
        SetUp(manifest, sinks_, threadPool_, modeText);
    } catch (const std::exception& e) {
        // The worker and the formatters are part of the set-up: a thread
        // that cannot start must not escape into the front end either.
        std::cerr << "SpdlogBackend: failed to create sink: " << e.what() << std::endl;
        // The sink may already be in the list when the thread pool fails, so a partial set-up is
        // undone here.
        sinks_.clear();
        threadPool_.reset();
        return false;
    }
    // Set last, so CreateContextManager hands out nothing until sinks and worker exist.
    initialised_.exchange(true);
    std::cerr << "Using Spdlog logging backend, " << modeText << std::endl;
    return true;
}

void SpdlogBackend::Shutdown() {
    // The exchange lets exactly one caller do the teardown; later or concurrent calls return at
    // once.
    if (!initialised_.exchange(false)) return;
    // Must happen before the pool is reset, because that waits while the worker is still writing
    // queued records to these sinks.
    for (auto& sink : sinks_) {
        if (auto* tcp = dynamic_cast<TcpSink*>(sink.get())) tcp->GiveUpAfterNextFailure();
    }
    // Joins the worker once it has written what is queued.
    threadPool_.reset();
    // Loggers hold shared pointers to the sinks, so a sink lives on until the last logger using it
    // is gone.
    sinks_.clear();
}

SpdlogContextManager::~SpdlogContextManager() { UnregisterContext(); }

bool SpdlogContextManager::RegisterContext(const std::string& contextId, const std::string&) {
    // Starts the back end if nothing has done so yet, and otherwise returns the same instance.
    const auto backend = GetSpdlogBackend();
    if (!backend) {
        std::cerr << "SpdlogContextManager: backend unavailable, cannot register context " << contextId << std::endl;
        return false;
    }
    try {
        const auto& sinks = backend->Sinks();
        // Built directly, not through spdlog's global registry, so the context id need not be
        // unique there. The logger holds the pool weakly and cannot delay the join in Shutdown.
        auto logger =
            std::make_shared<spdlog::async_logger>(contextId, sinks.begin(), sinks.end(), backend->ThreadPool(),
                                                   spdlog::async_overflow_policy::overrun_oldest);
        // Lets every level through, as the threshold was already applied when the front end opened
        // the stream.
        logger->set_level(spdlog::level::trace);
        // Trace is the lowest level, so the worker flushes the sink after each record.
        logger->flush_on(spdlog::level::trace);
        logger_ = std::move(logger);
        contextId_ = contextId;
        return true;
    } catch (const std::exception& e) {
        std::cerr << "SpdlogContextManager: failed to register context " << contextId << ": " << e.what() << std::endl;
        // Leaves the manager unregistered, so Log drops its lines.
        logger_.reset();
        return false;
    }
}

// May be called repeatedly, and runs again from the destructor. Records still queued keep the
// logger alive until they are written.
void SpdlogContextManager::UnregisterContext() {
    if (!logger_) return;
    logger_.reset();
    contextId_.clear();
}

void SpdlogContextManager::Log(LogLevel level, const std::string& text) {
    if (!logger_) return;
    // Passed as a plain string view, not a format string, so braces in the text are written
    // literally.
    logger_->log(ToSpdlogLevel(level), spdlog::string_view_t(text.data(), text.size()));
}

}  // namespace vy::soa::log
