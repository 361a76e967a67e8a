/*
 * Sends records with a severity and a channel number through Boost.Log to the console, a file or
 * both. init sets the filter and adds the sinks, after which log hands each message to a logger
 * that belongs to the calling thread. The core applies the filter once for all sinks, and each
 * sink then lays out the record with its own formatter. Filter and sinks are process-wide, whereas
 * the channel loggers are per thread.
 */
#include "vy/scheduler/Logger.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include <boost/core/null_deleter.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>

#include "vy/scheduler/ProcessUtils.h"

namespace vy::scheduler {
namespace {

namespace logging = boost::log;
using TextSink = logging::sinks::synchronous_sink<logging::sinks::text_ostream_backend>;

bool g_initialized = false;  // plain flag: init runs before any other runner thread
// The atomic exchange in log lets just one thread print the early-use notice.
std::atomic<bool> g_reportedEarlyLog{false};

const char* severityName(SeverityLevel level) {
    switch (level) {
    case SeverityLevel::trace: return "trace";
    case SeverityLevel::debug: return "debug";
    case SeverityLevel::info: return "info";
    case SeverityLevel::warning: return "warning";
    case SeverityLevel::error: return "error";
    case SeverityLevel::fatal: return "fatal";
    }
    return "";
}

// Debug and info have no colour of their own and yield an empty prefix.
const char* colourPrefix(SeverityLevel level) {
    switch (level) {
    case SeverityLevel::trace: return "\x1b[32m";
    case SeverityLevel::warning: return "\x1b[33m";
    case SeverityLevel::error: return "\x1b[31m";
    case SeverityLevel::fatal: return "\x1b[31;7m";
    default: return "";
    }
}

// "[ch] [severity] " with the minimum widths 2 and 7.
void writeFields(logging::formatting_ostream& out, const logging::record_view& rec,
                 logging::value_ref<SeverityLevel> severity) {
    char buf[64];
    // The extracted value is empty when a record has no channel, so the blank field below keeps
    // the columns aligned.
    auto channel = logging::extract<int>("Channel", rec);
    if (channel) {
        std::snprintf(buf, sizeof buf, "[%-2d] ", *channel);
    } else {
        std::snprintf(buf, sizeof buf, "[%-2s] ", "");
    }
    out << buf;
    // Channel 3 with severity info gives "[3 ] [info   ] ".
    std::snprintf(buf, sizeof buf, "[%-7s] ", severity ? severityName(*severity) : "");
    out << buf;
}

void consoleFormat(const logging::record_view& rec, logging::formatting_ostream& out) {
    auto severity = logging::extract<SeverityLevel>("Severity", rec);
    if (severity) {
        out << colourPrefix(*severity);
    }
    // The time of formatting, not the record's time stamp.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills a local struct instead of a buffer shared between threads.
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    out << stamp;
    writeFields(out, rec, severity);
    out << rec[logging::expressions::smessage];
    if (severity) {
        // Resets the terminal attributes, so the colour does not run into later output.
        out << "\x1b[m";
    }
}

void fileFormat(const logging::record_view& rec, logging::formatting_ostream& out) {
    auto stamp = logging::extract<boost::posix_time::ptime>("TimeStamp", rec);
    // A special value such as not-a-date-time has no calendar fields to print; the record is then
    // written without a time.
    if (stamp && !stamp->is_special()) {
        const auto date = stamp->date();
        const auto tod = stamp->time_of_day();
        char buf[48];
        // The fraction is counted in ticks whose length depends on the Boost build, so it is
        // scaled to microseconds: at 1000000 ticks per second, 1500 ticks print as .001500.
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06ld ", static_cast<int>(date.year()),
                      static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(tod.hours()),
                      static_cast<int>(tod.minutes()), static_cast<int>(tod.seconds()),
                      static_cast<long>(tod.fractional_seconds() * 1000000 /
                                        boost::posix_time::time_duration::ticks_per_second()));
        out << buf;
    }
    writeFields(out, rec, logging::extract<SeverityLevel>("Severity", rec));
    out << rec[logging::expressions::smessage];
}

void addConsoleSink() {
    // Supplies the TimeStamp attribute that fileFormat reads. Both sink functions may run, as
    // adding a global attribute that already exists keeps the first one.
    logging::add_common_attributes();
    auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
    // std::clog is not ours to delete, so the shared pointer gets a deleter that does nothing.
    backend->add_stream(boost::shared_ptr<std::ostream>(&std::clog, boost::null_deleter()));
    // Flushing after each record keeps the last messages when the process ends abruptly.
    backend->auto_flush(true);
    backend->set_auto_newline_mode(logging::sinks::auto_newline_mode::insert_if_missing);
    // The synchronous front end serialises access to the backend, so threads do not mix their
    // output within a record.
    auto sink = boost::make_shared<TextSink>(backend);
    sink->set_formatter(&consoleFormat);
    logging::core::get()->add_sink(sink);
}

void addFileSink(const std::string& path) {
    logging::add_common_attributes();
    auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
    // A file that cannot be opened leaves a failed stream: its records are dropped.
    backend->add_stream(boost::make_shared<std::ofstream>(path, std::ios::out | std::ios::app));
    // As on the console, each record is flushed on its own, at the cost of a write per message.
    backend->auto_flush(true);
    backend->set_auto_newline_mode(logging::sinks::auto_newline_mode::insert_if_missing);
    auto sink = boost::make_shared<TextSink>(backend);
    sink->set_formatter(&fileFormat);
    logging::core::get()->add_sink(sink);
}

// One logger per thread and channel: switching the channel of a shared
// logger on each call lets one thread free the channel value that another is
// still formatting.
using ChannelLogger = logging::sources::severity_channel_logger<SeverityLevel, int>;

// The reference stays valid until the thread ends, since std::map does not move its elements when
// others are added. It must not be passed to another thread.
ChannelLogger& channelLogger(int channel) {
    thread_local std::map<int, ChannelLogger> loggers;
    auto it = loggers.find(channel);
    if (it == loggers.end()) {
        it = loggers.emplace(channel, ChannelLogger(logging::keywords::channel = channel)).first;
    }
    return it->second;
}

}  // namespace

// Created on first use. log() does not go through this logger but through channelLogger.
Logger::LoggerType& Logger::getLogger() {
    static LoggerType logger;
    return logger;
}

// Takes effect once: a second call changes neither the level nor the sinks. With console false and
// no file name, only the filter is set.
void Logger::init(const std::string& level, bool console, const boost::optional<std::string>& logFileName) {
    if (g_initialized) {
        std::cerr << "Logger::init called more than once; the call is ignored." << std::endl;
        return;
    }
    // The filter comes before the sinks, so no new sink receives records below the requested
    // level.
    setFilterLevel(level);
    if (console) {
        addConsoleSink();
    }
    if (logFileName) {
        addFileSink(serviceAccountHome() + "/logs/" + *logFileName);
    }
    g_initialized = true;
}

// May be called again at any time, before or after init; the new filter replaces the previous one.
void Logger::setFilterLevel(const std::string& level) {
    // These numbers are compared with the integer value of SeverityLevel, so the two scales must
    // stay in step. An unknown name keeps 2.
    int threshold = 2;
    if (level == "fatal") {
        threshold = 5;
    } else if (level == "error") {
        threshold = 4;
    } else if (level == "warning") {
        threshold = 3;
    } else if (level == "info") {
        threshold = 2;
    } else if (level == "debug") {
        threshold = 1;
    } else if (level == "trace") {
        threshold = 0;
    } else {
        std::cerr << "Unknown log filter level: " << level << ". Defaulting to info level filtering.";
    }
    // The threshold is captured by value because the filter outlives this call. A record without a
    // severity is dropped.
    logging::core::get()->set_filter([threshold](const logging::attribute_value_set& attrs) {
        auto severity = logging::extract<SeverityLevel>("Severity", attrs);
        return severity && static_cast<int>(*severity) >= threshold;
    });
}

void Logger::log(int channel, const char* message, SeverityLevel severity) {
    // The notice goes to stderr, and the record itself still takes the normal path below.
    if (!g_initialized && !g_reportedEarlyLog.exchange(true)) {
        std::cerr << "Logger::log called before Logger::init." << std::endl;
    }
    // A null message is logged as empty text.
    BOOST_LOG_SEV(channelLogger(channel), severity) << (message ? message : "");
}

// The initialized flag stays set, so a later init is still ignored and adds no sinks.
void Logger::removeAllSinks() { logging::core::get()->remove_all_sinks(); }

bool Logger::isInitialized() { return g_initialized; }

}  // namespace vy::scheduler
