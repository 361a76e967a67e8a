#pragma once
// A stand-in application for tests that start, signal and supervise a
// program: it waits to be signalled; with a file "ignore-term" in its working
// folder it ignores SIGTERM. It ends by itself after 90 s, so it never
// outlives a test by long. Built without sanitizers, so it also runs under a
// small address-space limit. Just before it starts waiting it catches
// SIGUSR2 (and does nothing with it): that mark tells tests that the loader
// and its start-up are done, so what /proc shows of it is the program's own.
//
//     ASSERT_TRUE(waitFor([&] { return testAppWaiting(pid); }));

#include <string>

#include <sys/types.h>

namespace vy::testing {

// Path of the built stand-in application (program name "vy_test_app").
std::string testAppPath();

// Whether the stand-in application with this id has reached its wait;
// false once it is gone.
bool testAppWaiting(pid_t pid);

}  // namespace vy::testing
