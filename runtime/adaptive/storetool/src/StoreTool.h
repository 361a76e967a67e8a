#pragma once
// The store tool's run: installs the key-value pairs of a persistency
// manifest into the applications' key-value databases.

#include <ostream>
#include <string>
#include <vector>

namespace storetool {

// args: the command-line arguments after the program name. Writes errors to
// err and yields the exit status: 0 when every storage was written, 255 on a
// usage or manifest error or when a storage fails to initialise, set or sync.
int run(const std::vector<std::string>& args, std::ostream& err);

}  // namespace storetool
