#pragma once
// A stand-in application for tests that start, signal and supervise a
// program: it waits to be signalled; with a file "ignore-term" in its working
// folder it ignores SIGTERM. It ends by itself after 90 s, so it never
// outlives a test by long. Built without sanitizers, so it also runs under a
// small address-space limit.

#include <string>

namespace vy::testing {

// Path of the built stand-in application (program name "vy_test_app").
std::string testAppPath();

}  // namespace vy::testing
