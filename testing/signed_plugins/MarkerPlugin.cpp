// A plug-in whose load is visible: its constructor writes the file named by
// VY_PLUGIN_MARKER, so a test can tell whether any of its code ran. Built
// twice with different answers, so a test can tell which one it reached.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void markLoaded() {
    const char* marker = std::getenv("VY_PLUGIN_MARKER");
    if (marker == nullptr) return;
    if (std::FILE* f = std::fopen(marker, "w")) {
        std::fputs("loaded\n", f);
        std::fclose(f);
    }
}

}  // namespace

#ifndef VY_MARKER_ANSWER
#define VY_MARKER_ANSWER 42
#endif

extern "C" int markerPluginAnswer() { return VY_MARKER_ANSWER; }
