/*
 * Describes the run options once and reads them from two sources into one variables map. The
 * command line is stored first, and the response file then fills in options still missing. Both
 * are parsed against the same description, so an option has the same name and type in either. The
 * caller must run po::notify afterwards, which is what enforces the required runDuration.
 */
#include "RunOptions.h"

#include <cstdint>

#include <boost/program_options/parsers.hpp>

#include "RunnerLog.h"
#include "vy/scheduler/ProcessUtils.h"

namespace po = boost::program_options;

namespace vy::scheduler {

// Half of the line width is kept for the description column. The bool options are not switches:
// they need a value, as in "--relativeTimer true".
po::options_description runOptionsDescription() {
    po::options_description description("Real-time application options", po::options_description::m_default_line_length,
                                        po::options_description::m_default_line_length / 2);
    // No defaults here: an absent option leaves the model's own value.
    description.add_options()("runDuration", po::value<double>()->required(), "Run Duration In Seconds")(
        "schedulingPolicy", po::value<std::string>(), "Scheduling Policy")(
        "loglevel", po::value<std::string>(), "Log Level (trace, debug, info, warning, error)")(
        "pollingThreshold", po::value<double>(),
        "Execute the model in polling mode if the sample time is <= this threshold")(
        "relativeTimer", po::value<bool>(), "Use a relative timer(true) or an absolute timer(false) to step the model")(
        "fileLogMaxRuns", po::value<std::int32_t>(),
        "Maximum number of logging runs (for the model) that can be saved on disc")(
        "fileLogUseRAM", po::value<bool>(), "Log on RAM")("overrideBaseRatePeriod", po::value<double>(),
                                                          "OverrideBaseRatePeriod overrides sample time for benchmark")(
        "startupParameterSet", po::value<std::string>(),
        "startupParameterSet overrides parameter values with the ones saved in a parameter set on target")(
        "autoSaveParameterSetOnStop", po::value<bool>(), "Automatically save parameter values on simulation stop")(
        "timerMode", po::value<std::string>(), "Timer mode: wallclock (default), 'freerun', or orchestrated");
    return description;
}

std::string responseFilePath() { return appDirectory() + "/options.rsp"; }

void parseRunOptions(int argc, char* argv[], const std::string& responseFile,
                     const po::options_description& description, po::variables_map& values) {
    // With a runDuration of 5 here and 10 in the response file, the map keeps 5.
    po::store(po::parse_command_line(argc, argv, description), values);
    try {
        // The overload taking a file name raises reading_file when the file cannot be opened. The
        // values stored above stay in place, so a complete command line is enough on its own.
        po::store(po::parse_config_file<char>(responseFile.c_str(), description), values);
    } catch (const po::reading_file& e) {
        logRecord(SeverityLevel::warning, std::string("An error occurred while parsing options: ") + e.what());
    }
}

}  // namespace vy::scheduler
