#pragma once
// The suite's fatal-diagnostic facility and thread naming.
//
//   FL_DIAG_ASSERT_MSG(!name.empty(), "threadName must not be empty");
//
// A failed assertion first asks the gate fl_diag_terminate(); only when it
// answers true is the failure reported through terminate(), which does not
// return. When it answers false, execution goes on after the check (tests
// set the gate so with fl_diag_set_terminate(false)).

#include <string>

// True unless a host or a test switched fatal assertions off.
bool fl_diag_terminate();
// Sets what fl_diag_terminate() answers from now on (process-wide).
void fl_diag_set_terminate(bool terminate);

namespace foundation::core::diag {

// Writes "fatal assertion: <message> (<file>:<line>, <function>)" to stderr
// and aborts the process.
[[noreturn]] void terminate(const char* message, const char* file, int line, const char* function);

// Names the calling thread for debuggers and /proc; the system keeps the
// first 15 bytes of a longer name.
void setCurrentThreadName(const std::string& name);

}  // namespace foundation::core::diag

#define FL_DIAG_ASSERT_MSG(cond, message)                                                 \
    do {                                                                                  \
        if (!(cond) && fl_diag_terminate())                                               \
            ::foundation::core::diag::terminate((message), __FILE__, __LINE__, __func__); \
    } while (0)
