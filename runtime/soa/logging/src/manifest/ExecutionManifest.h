#pragma once
// The minimal execution-manifest reader: one process-wide instance per
// library that compiles it, found in the current folder or beside the
// executable, keeping the "Process" keys as text.
//
// A library compiles ExecutionManifest.cpp and ManifestJson.cpp itself (see
// the CMakeLists.txt of the logging library); with SVC_MANIFEST_WITHOUT_ROS2
// defined the two ROS2 keys are neither read nor kept. All symbols are
// hidden, so each library keeps its own instance even when both are loaded.

#include <string>
#include <string_view>

#include "ManifestJson.h"

// The base class is hidden here too: this reader's classes never leave the
// library that compiles it.
#pragma GCC visibility push(hidden)
#include "vy/soa/manifest_utils/Manifest.h"

namespace vy::soa::manifest_utils {

class ExecutionManifest : public Manifest {
public:
    void LoadManifest(const std::string& path) override;
    void Clear() override;

    std::string name;
    std::string applicationId;
    std::string logBackend;
    std::string logMode;
    std::string logFilePath;
    std::string defaultLogLevel;
    std::string logDescription;
    std::string persistencyStorage = "json";
#ifndef SVC_MANIFEST_WITHOUT_ROS2
    std::string ros2NodeName;
    std::string ros2NodeNamespace;
#endif
    std::string manifestPath;
};

// The process-wide instance; the first call loads it (from path when given,
// else from the located "ExecutionManifest.json") and later calls return it.
ExecutionManifest& GetExecutionManifest(std::string_view path = {});

// The name when it opens in the current folder, else the executable's folder
// + "/" + name when that opens, else an empty text.
std::string LocateManifest(const std::string& name);

// Folder of the running executable, or an empty text.
std::string GetExecutableDirectory();

// Text of the first member named key when it is a string, else fallback.
std::string GetStringMember(const ManifestJsonValue& object, const std::string& key, const std::string& fallback);

}  // namespace vy::soa::manifest_utils

#pragma GCC visibility pop
