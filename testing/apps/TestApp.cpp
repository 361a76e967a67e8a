// The stand-in application of vy/testing/TestApp.h.
#include <csignal>
#include <unistd.h>

int main() {
    if (::access("ignore-term", F_OK) == 0) ::signal(SIGTERM, SIG_IGN);
    ::alarm(90);
    for (;;) ::pause();
}
