#pragma once
// The run options of a model: their description, and their parsing from the
// command line and the response file beside the executable.

#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace vy::scheduler {

boost::program_options::options_description runOptionsDescription();

// "<folder of the executable>/options.rsp" ("/options.rsp" when the folder is unknown).
std::string responseFilePath();

// Stores the command line, then the response file (the first value stored
// wins). An unreadable response file is logged as a warning and skipped;
// other parse errors are thrown. Does not check required options.
void parseRunOptions(int argc, char* argv[], const std::string& responseFile,
                     const boost::program_options::options_description& description,
                     boost::program_options::variables_map& values);

}  // namespace vy::scheduler
