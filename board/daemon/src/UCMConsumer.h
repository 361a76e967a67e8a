#pragma once
// The update installer: takes downloaded packages from its queue, checks
// their signature with the package tool, unpacks, builds when needed,
// installs them under /opt/applications/ and has an updated application
// restarted. Outcomes go to the daemon logger only.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "CommandQueue.h"

namespace vy::daemon {

class Dispatcher;

struct UCMPayload {
    std::string packageFileName;  // file name in kCompressedFolder, no folder
};

template <typename T, bool Unused = false>
using UCMQueue = CommandQueue<T, Unused>;

constexpr const char* kCompressedFolder = "/opt/compressed/";
constexpr const char* kUnpackFolder = "/opt/temp/";
constexpr const char* kInstallFolder = "/opt/applications/";
// The toolbox holding the package tool and the build tool. The environment
// variable puts it under another root (tests; the toolbox is not on every
// machine); the daemon's operator sets it, never a package.
constexpr const char* kToolboxFolder = "/trelvo";
constexpr const char* kToolboxRootVariable = "VY_TOOLBOX_ROOT";
constexpr const char* kToolFolder = "/toolbox/gencraft/linux/qv_posix/runtime/tuxpc64/";

class UCMConsumer {
public:
    explicit UCMConsumer(std::shared_ptr<Dispatcher> dispatcher);
    ~UCMConsumer() { stopFlag.store(true); }
    UCMConsumer(const UCMConsumer&) = delete;
    UCMConsumer& operator=(const UCMConsumer&) = delete;

    // The installer thread: packages one at a time until Stop.
    void Run();
    std::shared_ptr<UCMQueue<UCMPayload, false>> GetQueue() { return queue; }
    void Stop() { stopFlag.store(true); }
    // Installs one package from kCompressedFolder; every outcome is logged.
    // The package is unpacked from the copy that was verified, with the
    // reader that verified it; whatever way the attempt ends, its unpack
    // folder and the package file it took are removed.
    void ProcessPackage(const std::string& packageFileName);

private:
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<UCMQueue<UCMPayload, false>> queue;
    std::shared_ptr<std::condition_variable> queueSignal;
    std::mutex waitMutex;
    std::atomic<bool> stopFlag{false};
};

// The text of a package file name before its first "." (all of it without one).
std::string PackageStem(const std::string& packageFileName);

// The toolbox root: kToolboxFolder below the root variable's value, if set.
std::string ToolboxRoot();

}  // namespace vy::daemon
