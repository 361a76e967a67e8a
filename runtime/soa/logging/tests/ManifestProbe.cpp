// Prints the process-wide execution manifest: loaded from the first argument
// when given (else located), then asked for again with every further one.

#include <iostream>

#include "ExecutionManifest.h"

using vy::soa::manifest_utils::GetExecutionManifest;

int main(int argc, char** argv) {
    auto& m = GetExecutionManifest(argc > 1 ? argv[1] : "");
    for (int i = 2; i < argc; ++i) GetExecutionManifest(argv[i]);
    std::cout << "name=" << m.name << "\napplicationId=" << m.applicationId << "\nlogBackend=" << m.logBackend
              << "\nlogMode=" << m.logMode << "\nlogFilePath=" << m.logFilePath
              << "\ndefaultLogLevel=" << m.defaultLogLevel << "\nlogDescription=" << m.logDescription
              << "\npersistencyStorage=" << m.persistencyStorage << "\n";
#ifndef SVC_MANIFEST_WITHOUT_ROS2
    std::cout << "ros2NodeName=" << m.ros2NodeName << "\nros2NodeNamespace=" << m.ros2NodeNamespace << "\n";
#endif
    std::cout << "manifestPath=" << m.manifestPath << "\n";
    return 0;
}
