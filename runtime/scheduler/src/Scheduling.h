#pragma once
// The scheduling steps of a model run's threads. The root-id check of
// setScheduling changes process-wide ids, which glibc broadcasts to every
// thread: a run checks once, on the starting thread, and its threads then set
// their policy without it.

#include <exception>
#include <string>

namespace vy::scheduler {

// The root-id check setScheduling makes for a real-time policy; null when it
// passed, else its error ("Failed to become root group: ...").
std::exception_ptr probeRealTimeIds();

// setScheduling by policy text, without the root-id check.
void setSchedulingChecked(const std::string& policy, int priority, bool checkRootIds);

// The priority range of a policy text; false for a text that sets no policy.
bool priorityRange(const std::string& policy, int& lowest, int& highest);

}  // namespace vy::scheduler
