#pragma once
// The execution manifest of a service application, read from
// "ExecutionManifest.json" in the current folder (object "Process").
//
//   auto manifest = vy::soa::manifest_utils::ExecutionManifest::GetInstance();
//   if (manifest->persistencyStorage == "sqlite") { ... }
//
// Nothing is thrown by a load: failures print one line to standard error and
// leave the fields as the line says. Strict JSON only: comments, trailing
// commas and a byte-order mark make the file unparseable.

#include <cstdint>
#include <memory>
#include <string>

#include "vy/soa/manifest_utils/Manifest.h"

namespace vy::soa::manifest_utils {

class ExecutionManifest : public Manifest {
public:
    ~ExecutionManifest() override = default;

    // The process-wide instance, loaded once from "ExecutionManifest.json"
    // in the current folder when that exists; without the file nothing is
    // loaded or printed, and the instance keeps empty texts and a queue size
    // of 0. When the file's status cannot be read (other than its absence),
    // the std::filesystem::filesystem_error reaches the caller and the next
    // call tries the load again. Concurrent first calls load once.
    static std::shared_ptr<ExecutionManifest> GetInstance();

    // "sqlite" when the feature "PersistencyJSON_src" is defined and off,
    // else "json".
    static std::string GetDefaultPersistencyStorage();

    // A file that does not open or does not parse: one line, no field
    // changes. Otherwise the defaults are set first, then every key of
    // "Process" that has the right type replaces its default. A root that is
    // not an object prints "ExecutionManifest: root of <path> is not a JSON
    // object" and leaves the defaults.
    void LoadManifest(const std::string& path) override;

    // Empty texts, the default "PersistencyStorage", a queue size of 10000.
    void Clear() override;

    std::string name;
    std::string applicationId;
    std::string logBackend;
    std::string logMode;
    std::string logFilePath;
    std::string defaultLogLevel;
    std::string logDescription;
    std::string persistencyStorage;
    std::uint64_t logQueueSize = 0;
};

}  // namespace vy::soa::manifest_utils
