// The stand-in application of vy/testing/TestApp.h.
#include <csignal>
#include <unistd.h>

namespace {

void onMark(int) {}

}  // namespace

int main() {
    if (::access("ignore-term", F_OK) == 0) ::signal(SIGTERM, SIG_IGN);
    ::alarm(90);
    // The last step before the wait: tests read it from /proc to know that
    // the loader and start-up are behind the program (testAppWaiting).
    ::signal(SIGUSR2, onMark);
    for (;;) ::pause();
}
