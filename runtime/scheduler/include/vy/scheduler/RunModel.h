#pragma once
// Entry of a generated model: does the whole run on the calling thread.

#include "vy/scheduler/ModelInfo.h"

namespace vy::scheduler {

// argc/argv as main received them; options also come from "options.rsp"
// beside the executable (command line first). info must stay alive for the
// call. Returns 0 when the run ended normally (run duration, SIGTERM, a stop
// predicate or the model's stop byte) and 1 when it ended by an error, an
// overload or an exception. Ends the process with status 1 for a missing
// runDuration and for a runDuration beyond the model's lifespan.
int runModel(int argc, char* argv[], ModelInfo& info);

}  // namespace vy::scheduler
