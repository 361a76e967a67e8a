/*
 * Takes one model from the command line to an exit status. runModel installs the SIGTERM handler
 * and the logger and makes the model the current instance; runCurrentModel then leads it through
 * options, configuration, start, wait and stop. The handler only sets a flag, whose address is
 * handed to the model's wait. A failed run and an ordinary exception both give status 1, while a
 * ProcessExit carries its own status.
 */
#include "vy/scheduler/RunModel.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>

#include <boost/program_options/errors.hpp>

#include "RunOptions.h"
#include "RunnerLog.h"
#include "vy/scheduler/Model.h"
#include "vy/scheduler/ProcessUtils.h"

namespace po = boost::program_options;

namespace vy::scheduler {
namespace {

std::atomic<unsigned char> sigtermFlag{0};
static_assert(std::atomic<unsigned char>::is_always_lock_free, "the handler needs a lock-free flag");

void onSigterm(int) { sigtermFlag.exchange(1); }

void installSigtermHandler() {
    struct sigaction action {};
    action.sa_handler = onSigterm;
    // Without SA_RESTART, a blocking call interrupted by the signal can fail with EINTR instead of
    // resuming.
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGTERM, &action, nullptr);
}

// Configures, waits for, runs and stops the current model; true when the run
// ended normally.
bool runCurrentModel(int argc, char* argv[]) {
    Model& model = *Model::instance();
    const std::string responseFile = responseFilePath();
    const po::options_description description = runOptionsDescription();
    po::variables_map options;
    parseRunOptions(argc, argv, responseFile, description, options);
    try {
        // Runs after both sources are stored, so a runDuration given only in the response file
        // still meets the requirement.
        po::notify(options);
    } catch (const po::required_option& e) {
        logRecord(SeverityLevel::error, std::string("Required option: ") + e.what());
        throw ProcessExit{1};
    }

    model.configure(options);
    if (model.hasError()) {
        model.reportError();
        return false;
    }
    if (model.waitForStart()) {
        model.initialize();
        model.start();
        model.waitUntilStopped(&sigtermFlag);
    }
    // Also reached when waitForStart returns false, so the model may be stopped without having
    // been initialized or started.
    model.stop();
    logRecord(SeverityLevel::trace, "Model state changed to 'stopped'");
    // Without a base-rate thread (orchestrated mode) nobody else reports it.
    model.reportPendingError();
    return !model.runFailed();
}

}  // namespace

int runModel(int argc, char* argv[], ModelInfo& info) {
    installSigtermHandler();
    Logger::init("info", true);

    bool ok = false;
    int exitStatus = -1;
    try {
        Model::setInstance(std::make_unique<Model>(info));
        ok = runCurrentModel(argc, argv);
    } catch (const ProcessExit& exit) {
        exitStatus = exit.status;
    } catch (const std::exception& e) {
        // The text follows in the chain's first record.
        logRecord(SeverityLevel::error, "Model exited with exception: ");
        logExceptionChain(e, 0);
    } catch (...) {
        logRecord(SeverityLevel::error, "Model exited with unknown exception");
    }

    Model::setInstance(nullptr);
    // std::exit does not unwind the stack, so the status travels here as an exception and the
    // instance is cleared first; -1 means that no exit was asked for.
    if (exitStatus >= 0) {
        std::exit(exitStatus);
    }
    logRecord(SeverityLevel::trace, "Model process exiting");
    return ok ? 0 : 1;
}

}  // namespace vy::scheduler
