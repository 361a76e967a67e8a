// A stand-in application for launch tests. It waits to be signalled; with a
// file "ignore-term" in its working folder it ignores SIGTERM. It never
// outlives the test by long.
#include <csignal>
#include <unistd.h>

int main() {
    if (::access("ignore-term", F_OK) == 0) ::signal(SIGTERM, SIG_IGN);
    ::alarm(90);
    for (;;) ::pause();
}
