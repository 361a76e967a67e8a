// A process reading one DDS string topic, for tests whose writer must be
// watched from outside (or stopped with SIGSTOP): prints "matched" once a
// writer is matched and "sample <hex bytes>" for each sample, until SIGTERM.
//
//   dds_string_reader TOPIC [BOUND]

#include <csignal>
#include <cstdio>
#include <string>

#include "vy/testing/DdsStringReader.h"

// Fast DDS 2.9 deletes its writers through a base of another size when a
// participant goes away; the sanitizer build would stop there, inside the library.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0:alloc_dealloc_mismatch=0"; }

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dds_string_reader TOPIC [BOUND]\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    vy::testing::DdsStringReader reader(argv[1], argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 26);
    if (!reader.valid()) {
        std::fprintf(stderr, "no DDS reader could be made\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    bool matchedShown = false;
    std::size_t shown = 0;
    timespec tick{0, 5000000};
    while (sigtimedwait(&stop, nullptr, &tick) < 0) {
        if (!matchedShown && reader.WaitMatched(std::chrono::milliseconds(0))) {
            std::printf("matched\n");
            matchedShown = true;
        }
        const auto samples = reader.Samples();
        for (; shown < samples.size(); ++shown)
            std::printf("sample %s\n", vy::testing::hexBytes(samples[shown]).c_str());
        std::fflush(stdout);
    }
    return 0;
}
