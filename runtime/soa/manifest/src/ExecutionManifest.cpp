/*
 * Fills the fields of an execution manifest from a JSON file and hands out one shared, lazily
 * loaded instance. GetInstance makes the first load under a mutex and later calls only test a
 * flag. A load parses into a local document first, then lets Clear set the defaults, and last
 * overlays what ReadProcess finds. The storage default depends on a feature flag and is asked for
 * at each load. The mutex covers the first load only, so a caller that reloads the shared instance
 * must keep its readers away meanwhile.
 */
#include "vy/soa/manifest_utils/ExecutionManifest.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "JsonFile.h"
#include "foundation/feature/Feature.h"

namespace vy::soa::manifest_utils {

namespace {

constexpr const char* kManifestName = "ExecutionManifest.json";
constexpr const char* kPersistencyFeature = "PersistencyJSON_src";
constexpr std::uint64_t kDefaultLogQueueSize = 10000;

// The one-time load with call_once semantics, written out: an exception must
// leave the load to be tried again, and call_once over pthread_once is not
// safe to leave by an exception everywhere (sanitizer runtimes).
struct Instance {
    std::shared_ptr<ExecutionManifest> manifest = std::make_shared<ExecutionManifest>();
    // True means that the first attempt is over, not that a file was read.
    std::atomic<bool> loaded{false};
    std::mutex loading;
};

Instance& TheInstance() {
    static Instance instance;
    return instance;
}

void ReadProcess(const rapidjson::Value& process, ExecutionManifest& m, const std::string& fallbackStorage) {
    m.name = json::Text(process, "Name", "");
    m.applicationId = json::Text(process, "ApplicationID", "");
    m.logBackend = json::Text(process, "LogBackend", "");
    m.logMode = json::Text(process, "LogMode", "");
    m.logFilePath = json::Text(process, "LogFilePath", "");
    m.defaultLogLevel = json::Text(process, "DefaultLogLevel", "");
    m.logDescription = json::Text(process, "LogDescription", "");
    // Only a non-negative integer is taken: -5, 2.5 or "10" in quotes gives 10000, while 0 is
    // kept.
    m.logQueueSize = json::Count(process, "LogQueueSize", kDefaultLogQueueSize);
    const std::string storage = json::Text(process, "PersistencyStorage", fallbackStorage);
    // The comparison is exact, so "SQLite" is reported and replaced by the fallback.
    if (storage == "json" || storage == "sqlite") {
        m.persistencyStorage = storage;
    } else {
        std::cerr << "ExecutionManifest: invalid PersistencyStorage value '" << storage << "', falling back to '"
                  << fallbackStorage << "'" << std::endl;
        m.persistencyStorage = fallbackStorage;
    }
}

}  // namespace

std::shared_ptr<ExecutionManifest> ExecutionManifest::GetInstance() {
    Instance& instance = TheInstance();
    // The acquire pairs with the release store below: a thread that sees true also sees the fields
    // that the loading thread wrote.
    if (!instance.loaded.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(instance.loading);
        // Another thread may have finished the load while this one waited for the mutex, which
        // already gives the needed ordering.
        if (!instance.loaded.load(std::memory_order_relaxed)) {
            // A status error other than absence throws from here and leaves
            // the flag unset: the next call tries again.
            if (std::filesystem::exists(std::filesystem::status(kManifestName))) {
                Manifest& manifest = *instance.manifest;
                manifest.LoadManifest(kManifestName);
            }
            // Set last, and also when the file is absent or does not parse, so a file that appears
            // later is not picked up here.
            instance.loaded.store(true, std::memory_order_release);
        }
    }
    return instance.manifest;
}

std::string ExecutionManifest::GetDefaultPersistencyStorage() {
    if (!foundation::feature::hasFeature(kPersistencyFeature)) return "json";
    // The handle is built once, by the first call that finds the feature defined; the test above
    // runs on every call.
    static const foundation::feature::Feature<foundation::feature::kProcessScope> feature(kPersistencyFeature);
    return feature ? "json" : "sqlite";
}

void ExecutionManifest::LoadManifest(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "Failed to open ExecutionManifest, path: " << path << std::endl;
        return;
    }
    rapidjson::Document document;
    json::ParseStream(in, document);
    if (document.HasParseError()) {
        std::cerr << "Failed to parse ExecutionManifest, path: " << path << std::endl;
        return;
    }
    // Clearing waits until the parse has succeeded, because a file that fails to parse must leave
    // the old values in place.
    Clear();
    const std::string fallbackStorage = GetDefaultPersistencyStorage();
    if (!document.IsObject()) {
        // Nothing to read: the defaults Clear set stay.
        std::cerr << "ExecutionManifest: root of " << path << " is not a JSON object" << std::endl;
        return;
    }
    const rapidjson::Value* process = json::ObjectMember(document, "Process");
    if (!process) {
        persistencyStorage = fallbackStorage;
        return;
    }
    ReadProcess(*process, *this, fallbackStorage);
}

void ExecutionManifest::Clear() {
    name.clear();
    applicationId.clear();
    logBackend.clear();
    logMode.clear();
    logFilePath.clear();
    defaultLogLevel.clear();
    logDescription.clear();
    persistencyStorage = GetDefaultPersistencyStorage();
    logQueueSize = kDefaultLogQueueSize;
}

}  // namespace vy::soa::manifest_utils
