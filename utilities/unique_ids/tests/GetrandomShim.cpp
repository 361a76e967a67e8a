// Preloaded in front of the C library's getrandom. UNIQUE_IDS_SHIM=fail
// fails every call with EIO; UNIQUE_IDS_SHIM=eintr interrupts the first two
// calls and lets the third read only five bytes before reading normally.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t getrandom(void* buf, size_t len, unsigned int flags) {
    static int calls = 0;
    ++calls;
    const char* mode = std::getenv("UNIQUE_IDS_SHIM");
    if (mode != nullptr && std::strcmp(mode, "fail") == 0) {
        errno = EIO;
        return -1;
    }
    if (mode != nullptr && std::strcmp(mode, "eintr") == 0) {
        if (calls <= 2) {
            errno = EINTR;
            return -1;
        }
        if (calls == 3 && len > 5) {
            len = 5;
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_getrandom, buf, len, flags));
}
