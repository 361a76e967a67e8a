// Compiled into every test program of the thread-sanitizer build, and only
// there. libdlt's exit handler cancels its threads and joins them; under the
// thread sanitizer's runtime that now and then deadlocks a process whose
// tests have all run. So once they have, the process ends through _exit,
// skipping the exit handlers registered before the last test ended. The
// sanitizer still finalises on _exit: its reports still fail the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

void endWithTheTestsVerdict() {
    std::fflush(nullptr);
    _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
}

class EndWithoutExitHandlers : public ::testing::Environment {
public:
    // Registered last, so it runs first at exit.
    void TearDown() override { std::atexit(endWithTheTestsVerdict); }
};

[[maybe_unused]] const ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new EndWithoutExitHandlers);

}  // namespace
