// An adaptive application driven by its arguments, for the cases that need a
// process of their own (the registry, DLT's output modes, a DLT daemon):
//   logger ID DESC LEVEL|default   CreateLogger (three or two arguments)
//   same ID                        prints "same ID 1" when CreateLogger gives the known logger
//   log ID LEVEL TEXT              one message of TEXT
//   types ID                       one Info message with every argument type
//   flush ID                       x, Flush, y, Flush, end
//   enabled ID                     prints "enabled ID " and IsEnabled of levels 0 to 7 as digits
//   waitfile PATH                  waits until PATH exists
//   until ID LEVEL 0|1             waits until IsEnabled(LEVEL) is that (the DLT daemon's level)
//   rejected ID                    "before", a null view of size 5, a null text, 60000 raw bytes, "after"
//   moved ID                       a stream moved into another: one message "moved"
//   quickexit                      DLT waits 0.1 s, not 10 s, at exit for what it could not send
//   threads ID N                   N threads, 50 Info messages each
#include <ara/log/logger.h>

#include <dlt/dlt.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;

LogLevel levelOf(const std::string& text) { return static_cast<LogLevel>(std::stoi(text)); }

ara::log::Logger& known(const std::string& id) { return ara::log::CreateLogger(id, "", LogLevel::kOff); }

void everyType(ara::log::Logger& logger) {
    static const char raw[] = {'r', '\0', 'w'};
    logger.LogInfo() << true << std::uint8_t{200} << std::uint16_t{65535} << std::uint32_t{4000000000u}
                     << std::uint64_t{18000000000000000000ull} << std::int8_t{-100} << std::int16_t{-30000}
                     << std::int32_t{-2000000000} << std::int64_t{-9000000000000000000ll} << 1.5f << 2.25 << "text"
                     << ara::core::StringView("view-cut", 4) << ara::log::LogHex8{0xab} << ara::log::LogHex16{0xabcd}
                     << ara::log::LogHex32{0xdeadbeef} << ara::log::LogHex64{0x0123456789abcdefull}
                     << ara::log::LogBin8{5} << ara::log::LogBin16{256} << ara::log::LogBin32{7}
                     << ara::log::LogBin64{9} << ara::log::LogRawBuffer{raw, 3} << ara::log::HexFormat(std::int16_t{-1})
                     << ara::log::BinFormat(std::int8_t{-128}) << LogLevel::kDebug;
}

bool waitFile(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        if (::access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    for (std::size_t i = 0; i < a.size();) {
        const std::string& cmd = a[i];
        if (cmd == "logger" && i + 3 < a.size()) {
            if (a[i + 3] == "default") {
                ara::log::CreateLogger(a[i + 1], a[i + 2]);
            } else {
                ara::log::CreateLogger(a[i + 1], a[i + 2], levelOf(a[i + 3]));
            }
            i += 4;
        } else if (cmd == "same" && i + 1 < a.size()) {
            ara::log::Logger* first = &known(a[i + 1]);
            ara::log::Logger* second = &ara::log::CreateLogger(a[i + 1], "another", LogLevel::kVerbose);
            std::printf("same %s %d\n", a[i + 1].c_str(), first == second ? 1 : 0);
            i += 2;
        } else if (cmd == "log" && i + 3 < a.size()) {
            known(a[i + 1]).createLogStream(levelOf(a[i + 2])) << a[i + 3].c_str();
            i += 4;
        } else if (cmd == "types" && i + 1 < a.size()) {
            everyType(known(a[i + 1]));
            i += 2;
        } else if (cmd == "flush" && i + 1 < a.size()) {
            auto stream = known(a[i + 1]).LogInfo();
            stream << "x";
            stream.Flush();
            stream << "y";
            stream.Flush();
            i += 2;
        } else if (cmd == "enabled" && i + 1 < a.size()) {
            std::string digits;
            for (int level = 0; level <= 7; ++level)
                digits += known(a[i + 1]).IsEnabled(static_cast<LogLevel>(level)) ? '1' : '0';
            std::printf("enabled %s %s\n", a[i + 1].c_str(), digits.c_str());
            i += 2;
        } else if (cmd == "waitfile" && i + 1 < a.size()) {
            if (!waitFile(a[i + 1])) return 3;
            i += 2;
        } else if (cmd == "until" && i + 3 < a.size()) {
            const bool wanted = a[i + 3] == "1";
            int tries = 0;
            while (known(a[i + 1]).IsEnabled(levelOf(a[i + 2])) != wanted) {
                if (++tries > 2000) return 4;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            i += 4;
        } else if (cmd == "rejected" && i + 1 < a.size()) {
            const std::string big(60000, 'x');
            known(a[i + 1]).LogInfo() << "before" << ara::core::StringView(nullptr, 5)
                                      << static_cast<const char*>(nullptr) << ara::log::LogRawBuffer{big.data(), 60000}
                                      << "after";
            i += 2;
        } else if (cmd == "moved" && i + 1 < a.size()) {
            auto first = known(a[i + 1]).LogInfo();
            first << "mo";
            {
                ara::log::LogStream second(std::move(first));
                second << "ved";
            }
            first << "lost";
            i += 2;
        } else if (cmd == "quickexit") {
            dlt_set_resend_timeout_atexit(100);
            i += 1;
        } else if (cmd == "threads" && i + 2 < a.size()) {
            auto& logger = known(a[i + 1]);
            std::vector<std::thread> threads;
            for (int t = 0; t < std::stoi(a[i + 2]); ++t)
                threads.emplace_back([&logger, t] {
                    for (int n = 0; n < 50; ++n)
                        logger.LogInfo() << "thread " << std::int32_t{t} << " line " << std::int32_t{n};
                });
            for (auto& t : threads) t.join();
            i += 3;
        } else {
            std::fprintf(stderr, "probe: bad command at %s\n", cmd.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
