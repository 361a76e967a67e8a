// One library's copy of the manifest reader; built twice, as two libraries
// carrying the reader would be.

#include "ExecutionManifest.h"

#define VY_TWIN_EXPORT __attribute__((visibility("default")))

extern "C" VY_TWIN_EXPORT void* SVC_TWIN_FUNCTION() { return &vy::soa::manifest_utils::GetExecutionManifest({}); }
