#pragma once
// The runner's one process-wide logger: a Boost.Log severity-and-channel
// logger, a global severity filter, a coloured console sink and an optional
// plain-text file below the service account's "logs" folder.

#include <string>

#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/trivial.hpp>
#include <boost/optional.hpp>

namespace vy::scheduler {

using SeverityLevel = boost::log::trivial::severity_level;

class Logger {
public:
    using LoggerType = boost::log::sources::severity_channel_logger_mt<SeverityLevel, int>;

    Logger() = delete;

    // Process-wide logger, created on first use. Open records on it with
    // BOOST_LOG_CHANNEL_SEV(Logger::getLogger(), channel, severity).
    static LoggerType& getLogger();

    // Meant to run once per process, before any other runner thread starts.
    // A second call is reported on standard error and changes nothing.
    static void init(const std::string& level, bool console,
                     const boost::optional<std::string>& logFileName = boost::none);

    // Installs the global filter "severity >= level"; an unknown text filters at info.
    static void setFilterLevel(const std::string& level);

    // Writes one record. Logging before init is reported once on standard
    // error; the record is still handed to the core.
    static void log(int channel, const char* message, SeverityLevel severity);

    static void removeAllSinks();

    static bool isInitialized();
};

}  // namespace vy::scheduler
