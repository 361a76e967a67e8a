/*
 * Holds the process-wide switch that makes failed assertions fatal or not, and carries out the
 * fatal report and the thread naming.
 */
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "foundation/core/diag/terminate.h"

namespace {
// Relaxed access is enough, as no other data is published through this flag.
std::atomic<bool> g_terminate{true};
}

bool fl_diag_terminate() { return g_terminate.load(std::memory_order_relaxed); }

void fl_diag_set_terminate(bool terminate) { g_terminate.store(terminate, std::memory_order_relaxed); }

namespace foundation::core::diag {

void terminate(const char* message, const char* file, int line, const char* function) {
    std::fprintf(stderr, "fatal assertion: %s (%s:%d, %s)\n", message ? message : "", file ? file : "", line,
                 function ? function : "");
    // Flushed explicitly because abort() need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

void setCurrentThreadName(const std::string& name) {
    // The kernel takes at most 15 bytes and refuses a longer name whole.
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace foundation::core::diag
