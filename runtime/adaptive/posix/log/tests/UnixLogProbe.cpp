// A POSIX application driven by its arguments:
//   init APP DESC MODE PATH LEVEL   initLogging ("-" for an empty path)
//   logger CTX LEVEL                a Logger kept until the end
//   log CTX LEVEL TEXT              one message of TEXT through that logger
//   types CTX                       one Info message with every argument type
//   enabled CTX                     prints "enabled CTX " and IsEnabled of levels 0 to 7 as digits
//   qv CTX LEVEL                    a qv_log kept until qvend
//   quickexit                       DLT waits 0.1 s, not 10 s, at exit for what it could not send
//   qvtext CTX TEXT | qvint CTX N | qvflush CTX | qvlevel CTX LEVEL | qvend CTX
#include <posix/log/logger.h>
#include <posix/log/qv_log.h>

#include <dlt/dlt.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using posix::log::LogLevel;

std::string pathOf(const std::string& arg) { return arg == "-" ? std::string() : arg; }

void everyType(posix::log::Logger& logger) {
    static const char raw[] = {'r', '\0', 'w'};
    logger.LogInfo() << true << std::uint8_t{200} << std::uint16_t{65535} << std::uint32_t{4000000000u}
                     << std::uint64_t{18000000000000000000ull} << std::int8_t{-100} << std::int16_t{-30000}
                     << std::int32_t{-2000000000} << std::int64_t{-9000000000000000000ll} << 1.5f << 2.25
                     << std::string("up to\0here", 10) << "text" << posix::log::LogHex8{0xab}
                     << posix::log::LogHex16{0xabcd} << posix::log::LogHex32{0xdeadbeef}
                     << posix::log::LogHex64{0x0123456789abcdefull} << posix::log::LogRawBuffer{raw, 3}
                     << posix::log::LogBin8{5} << posix::log::LogBin16{256} << posix::log::LogBin32{7}
                     << posix::log::LogBin64{9};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    std::map<std::string, std::unique_ptr<posix::log::Logger>> loggers;
    std::map<std::string, std::unique_ptr<posix::log::qv_log>> wrappers;
    const auto level = [](const std::string& text) { return static_cast<std::uint8_t>(std::stoi(text)); };
    for (std::size_t i = 0; i < a.size();) {
        const std::string& cmd = a[i];
        const std::size_t left = a.size() - i - 1;
        if (cmd == "init" && left >= 5) {
            posix::log::initLogging(a[i + 1], a[i + 2], static_cast<posix::log::Mode>(std::stoi(a[i + 3])),
                                    pathOf(a[i + 4]), static_cast<posix::log::Level>(level(a[i + 5])));
            i += 6;
        } else if (cmd == "logger" && left >= 2) {
            loggers[a[i + 1]] =
                std::make_unique<posix::log::Logger>(a[i + 1], "probe", static_cast<LogLevel>(level(a[i + 2])));
            i += 3;
        } else if (cmd == "log" && left >= 3) {
            loggers.at(a[i + 1])->createLogStream(static_cast<LogLevel>(level(a[i + 2]))) << a[i + 3];
            i += 4;
        } else if (cmd == "types" && left >= 1) {
            everyType(*loggers.at(a[i + 1]));
            i += 2;
        } else if (cmd == "enabled" && left >= 1) {
            std::string digits;
            for (int l = 0; l <= 7; ++l)
                digits += loggers.at(a[i + 1])->IsEnabled(static_cast<LogLevel>(l)) ? '1' : '0';
            std::printf("enabled %s %s\n", a[i + 1].c_str(), digits.c_str());
            i += 2;
        } else if (cmd == "quickexit") {
            dlt_set_resend_timeout_atexit(100);
            i += 1;
        } else if (cmd == "qv" && left >= 2) {
            wrappers[a[i + 1]] = std::make_unique<posix::log::qv_log>(a[i + 1], "wrapper",
                                                                      static_cast<posix::log::Level>(level(a[i + 2])));
            i += 3;
        } else if (cmd == "qvtext" && left >= 2) {
            *wrappers.at(a[i + 1]) << a[i + 2];
            i += 3;
        } else if (cmd == "qvint" && left >= 2) {
            *wrappers.at(a[i + 1]) << static_cast<std::int32_t>(std::stoi(a[i + 2]));
            i += 3;
        } else if (cmd == "qvflush" && left >= 1) {
            wrappers.at(a[i + 1])->Flush();
            i += 2;
        } else if (cmd == "qvlevel" && left >= 2) {
            wrappers.at(a[i + 1])->setLogLevel(static_cast<posix::log::Level>(level(a[i + 2])));
            i += 3;
        } else if (cmd == "qvend" && left >= 1) {
            wrappers.erase(a[i + 1]);
            i += 2;
        } else {
            std::fprintf(stderr, "probe: bad command at %s\n", cmd.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
