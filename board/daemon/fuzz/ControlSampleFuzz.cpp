// A control sample from the host, decoded and dispatched the way the command
// loop does it, against an applications folder without executables: nothing
// is started, every path up to the start is taken.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <dlt/dlt.h>

#include "Dispatcher.h"
#include "SampleCodec.h"
#include "vy/testing/FuzzInput.h"

namespace {

using namespace vy::daemon;

// The daemon's logger prints through DLT; without a DLT daemon, DLT would
// wait 10 s at exit to hand over what it holds.
[[maybe_unused]] const int kShortDltExit = dlt_set_resend_timeout_atexit(100);

class DiscardingSink : public ResponseSink {
public:
    void publishResponse(std::int32_t, const std::string&) override {}
};

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An application, a composition with one member and its description, one
// with a service interface, one whose description does not parse, and the
// execution groups.
std::string makeApps() {
    const std::filesystem::path apps = std::filesystem::path(vy::testing::fuzzInputFolder()) / "apps";
    std::filesystem::create_directories(apps / "pump");
    writeText(apps / "grp/grp/ecu/misc/PackageDescription.json", R"({"ApplicationName": "ecu", "Version": "1"})");
    writeText(apps / "svc/misc/PackageDescription.json",
              R"({"ApplicationName": "svc", "ServiceInterfaceEnabled": true})");
    writeText(apps / "broken/misc/PackageDescription.json", R"({"ApplicationName": )");
    writeText(apps / "grp/grp_CompositionHierarchy.json",
              R"({"Type": "composition", "Name": "grp", "Contents": [{"Type": "component", "Name": "ecu"}]})");
    writeText(apps / "groups.json", R"({"ExecutionOrder": [["pump"], ["svc", "grp/ecu"]]})");
    return apps.string();
}

Dispatcher& dispatcher() {
    // Supervision runs one pass at start, then waits for the end.
    static Dispatcher d(makeApps(), std::make_shared<DiscardingSink>(), 3600);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ControlPayload payload;
    if (!DecodeControlSample(std::string(reinterpret_cast<const char*>(data), size), payload)) return 0;
    try {
        dispatcher().HandleCommand(payload);
    } catch (const std::exception&) {
        // The command loop logs these and goes on.
    }
    return 0;
}
