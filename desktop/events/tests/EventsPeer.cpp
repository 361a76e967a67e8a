// The second process of the cross-process tests, linked to the library as
// a shared object:
//   session_events_peer save <kind> <sample> <file>   writes one sample event
//   session_events_peer load <kind> <file>            prints the loaded event
// Kinds are the numbers of trelvo::lang::test::Kind.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "Archives.h"
#include "Describe.h"

using namespace trelvo::lang::test;
using foundation::eventmgr::BaseEvent;

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "save" && argc == 5) {
            const auto e = peerSample(std::atoi(argv[3]));
            std::ofstream(argv[4], std::ios::binary) << savePointer<BaseEvent>(Kind(std::atoi(argv[2])), e.get());
            return 0;
        }
        if (mode == "load" && argc == 4) {
            std::ifstream in(argv[3], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::cout << describe(*loadPointer<BaseEvent>(Kind(std::atoi(argv[2])), bytes)) << "\n";
            return 0;
        }
        std::cerr << "usage: session_events_peer save <kind> <sample> <file> | load <kind> <file>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "session_events_peer: " << e.what() << "\n";
        return 1;
    }
}
