// dds_host_peer TARGET_HOST PORT [LOG_PORT]: sends "CODE TEXT" lines read
// from standard input to the daemon and prints every response as
// "CODE TEXT", and every sample of the log topic as "log CODE TEXT", as
// they arrive (so a script feeding it can wait for an answer).

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "vy/testing/DdsHost.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "Usage: dds_host_peer <TARGET_HOST> <PORT> [LOG_PORT]" << std::endl;
        return 1;
    }
    vy::testing::DdsHost host(argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])),
                              static_cast<std::uint16_t>(argc == 4 ? std::atoi(argv[3]) : 0));
    if (!host.valid()) {
        std::cerr << "Cannot create the host participant" << std::endl;
        return 1;
    }
    if (!host.waitMatched(std::chrono::seconds(30))) {
        std::cerr << "Daemon not found" << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    std::size_t shown = 0;
    std::size_t logShown = 0;
    std::mutex showing;
    auto show = [&] {
        std::lock_guard<std::mutex> lock(showing);
        auto replies = host.Replies();
        for (; shown < replies.size(); ++shown)
            std::cout << replies[shown].code << " " << replies[shown].text << std::endl;
        auto log = host.LogSamples();
        for (; logShown < log.size(); ++logShown)
            std::cout << "log " << log[logShown].code << " " << log[logShown].text << std::endl;
    };
    std::atomic<bool> ended{false};
    std::thread printer([&] {
        while (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            show();
        }
    });
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        int code = 0;
        if (!(in >> code)) continue;
        std::string text;
        std::getline(in >> std::ws, text);
        host.Send(code, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        show();
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ended = true;
    printer.join();
    show();
    return 0;
}
