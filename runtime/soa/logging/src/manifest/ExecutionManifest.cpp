/*
 * Finds, reads and keeps the settings of the execution manifest for the whole process. The first
 * GetExecutionManifest call goes through BuildInstance, which picks the path, loads the file and
 * records the path; later calls get the same object. LoadManifest parses the text into a value
 * tree and copies the wanted keys out of its "Process" object, so the tree is gone once loading
 * ends. Problems are reported on stderr and leave usable default values rather than stopping the
 * program.
 */
#include "ExecutionManifest.h"

#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace vy::soa::manifest_utils {

namespace {

constexpr const char* kManifestFileName = "ExecutionManifest.json";
constexpr const char* kDefaultStorage = "json";

// A probe only: the stream closes on return, and LoadManifest opens the file again.
bool CanOpen(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

// Must run once, which the static reference in GetExecutionManifest ensures. Exceptions are caught
// here because one that escaped would leave that static uninitialised, and the next call would
// load again.
ExecutionManifest& BuildInstance(std::string_view path) {
    static ExecutionManifest instance;
    const std::string toLoad = path.empty() ? LocateManifest(kManifestFileName) : std::string(path);
    try {
        instance.LoadManifest(toLoad);
    } catch (const std::exception& e) {
        std::cerr << "GetExecutionManifest: failed to load manifest: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "GetExecutionManifest: unknown exception while loading manifest" << std::endl;
    }
    // Set even when loading failed, so a later call with another path is still told that it is
    // ignored.
    instance.manifestPath = toLoad;
    return instance;
}

}  // namespace

ExecutionManifest& GetExecutionManifest(std::string_view path) {
    // The language runs this initialiser once, even with several threads; the others wait until
    // the load has finished.
    static ExecutionManifest& instance = BuildInstance(path);
    if (!path.empty() && path != instance.manifestPath) {
        std::cerr << "GetExecutionManifest: path '" << path << "' ignored; manifest already loaded from '"
                  << instance.manifestPath << "'" << std::endl;
    }
    return instance;
}

std::string GetExecutableDirectory() {
    char buf[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    if (n < 0) return {};
    std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) return exe;
    // "/opt/app/bin/server" gives "/opt/app/bin", without the final slash; LocateManifest adds its
    // own.
    return exe.substr(0, slash);
}

std::string LocateManifest(const std::string& name) {
    if (CanOpen(name)) {
        std::cout << "Manifest retrieved from current directory: " << name << std::endl;
        // The name is returned as given, so a relative one still depends on the current folder
        // when it is opened.
        return name;
    }
    const std::string dir = GetExecutableDirectory();
    const std::string besideExe = dir + "/" + name;
    if (CanOpen(besideExe)) {
        std::cout << "Manifest retrieved from executable directory: " << besideExe << std::endl;
        return besideExe;
    }
    std::cerr << "Failed to locate manifest '" << name << "' in the current directory or the executable directory ("
              << dir << ")" << std::endl;
    return {};
}

std::string GetStringMember(const ManifestJsonValue& object, const std::string& key, const std::string& fallback) {
    if (object.type != ManifestJsonType::Object) return fallback;
    // The first match decides even when its type is wrong: with "Name": 5 followed by "Name": "a"
    // the result is the fallback, not "a".
    for (const auto& member : object.members) {
        if (member.name == key) {
            return member.value.type == ManifestJsonType::String ? member.value.text : fallback;
        }
    }
    return fallback;
}

// Leaves manifestPath alone: it belongs to BuildInstance, not to the file's content.
void ExecutionManifest::Clear() {
    name.clear();
    applicationId.clear();
    logBackend.clear();
    logMode.clear();
    logFilePath.clear();
    defaultLogLevel.clear();
    logDescription.clear();
#ifndef SVC_MANIFEST_WITHOUT_ROS2
    ros2NodeName.clear();
    ros2NodeNamespace.clear();
#endif
    persistencyStorage = kDefaultStorage;
}

void ExecutionManifest::LoadManifest(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "Failed to open ExecutionManifest, path: " << path << std::endl;
        return;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    ManifestJsonValue root;
    ManifestJsonError error;
    if (!ParseManifestJson(text.data(), text.data() + text.size(), root, error)) {
        std::cerr << "Failed to parse ExecutionManifest, path: " << path << " (" << error.message << " at offset "
                  << error.offset << ")" << std::endl;
        return;
    }

    // Clearing waits until the parse has succeeded, so an unreadable or malformed file leaves the
    // earlier values in place. A valid file whose root is not an object does reset them.
    Clear();
    if (root.type != ManifestJsonType::Object) {
        std::cerr << "ExecutionManifest: root of " << path << " is not a JSON object" << std::endl;
        return;
    }

    // Stands in for a missing "Process", so that the lookups below need no null check and return
    // their fallbacks.
    static const ManifestJsonValue kEmptyObject = [] {
        ManifestJsonValue v;
        v.type = ManifestJsonType::Object;
        return v;
    }();
    const ManifestJsonValue* process = &kEmptyObject;
    for (const auto& member : root.members) {
        if (member.name == "Process") {
            if (member.value.type == ManifestJsonType::Object) process = &member.value;
            break;  // only the first "Process" counts, whatever its type
        }
    }

    const std::string empty;
    name = GetStringMember(*process, "Name", empty);
    applicationId = GetStringMember(*process, "ApplicationID", empty);
    logBackend = GetStringMember(*process, "LogBackend", empty);
    logMode = GetStringMember(*process, "LogMode", empty);
    logFilePath = GetStringMember(*process, "LogFilePath", empty);
    defaultLogLevel = GetStringMember(*process, "DefaultLogLevel", empty);
    logDescription = GetStringMember(*process, "LogDescription", empty);
    persistencyStorage = GetStringMember(*process, "PersistencyStorage", kDefaultStorage);
#ifndef SVC_MANIFEST_WITHOUT_ROS2
    ros2NodeName = GetStringMember(*process, "ROS2_NodeName", empty);
    ros2NodeNamespace = GetStringMember(*process, "ROS2_NodeNamespace", empty);
#endif
    // A missing key or a non-string value has already become "json" above, so this catches strings
    // with other text. The comparison is case-sensitive: "SQLite" is reported and replaced by
    // "json".
    if (persistencyStorage != "json" && persistencyStorage != "sqlite") {
        std::cerr << "ExecutionManifest: invalid PersistencyStorage value '" << persistencyStorage
                  << "', falling back to '" << kDefaultStorage << "'" << std::endl;
        persistencyStorage = kDefaultStorage;
    }
}

}  // namespace vy::soa::manifest_utils
