/*
 * Loads the two channel ports from a JSON file over built-in defaults, and supplies the daemon's
 * logger, file reading and environment lookup. The constructor sets both endpoints before Read
 * runs, and Read replaces a port just where the file holds a usable value, so a missing or broken
 * file leaves the defaults in force. The addresses are not read from the file. Problems are
 * printed to the error stream and not passed to the caller.
 */
#include "Configuration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vy::daemon {

BoardDeployDaemonConfiguration::BoardDeployDaemonConfiguration()
    : BoardDeployDaemonConfiguration(kContainerConfigPath) {}

BoardDeployDaemonConfiguration::BoardDeployDaemonConfiguration(const std::string& path) {
    commandChannel = {"224.0.0.1", 5555};
    logChannel = {"224.0.0.1", 5556};
    Read(path);
}

namespace {

// Reads one port member; an empty text keeps the current value. A number
// outside 0 to 65535 is refused rather than cut to 16 bits, which would
// silently listen on another port.
void readPort(nlohmann::json& parent, const char* key, std::uint16_t& port) {
    // value() throws when the member is not a string, such as 5555 without quotes, and stoi throws
    // on text that does not start with a number; the port then keeps its value. stoi stops at the
    // first other character, so "5555x" gives 5555.
    try {
        std::string text = parent.value(key, std::string());
        if (text.empty()) return;
        int value = std::stoi(text);
        if (value < 0 || value > 65535)
            throw std::out_of_range("port " + std::to_string(value) + " is outside 0 to 65535");
        port = static_cast<std::uint16_t>(value);
    } catch (const std::exception& e) {
        // One write per line: libdlt's own thread prints to the same streams.
        std::cerr << std::string("Exception in parsing ") + key + ": " + e.what() + "\n" << std::flush;
    }
}

}  // namespace

void BoardDeployDaemonConfiguration::Read(const std::string& path) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) throw std::runtime_error("ContainerConfig.json file doesn't exist");
        // The false argument turns a syntax error into a discarded value instead of an exception.
        // Empty text, as ReadFileText returns for an unreadable file, ends the same way.
        nlohmann::json doc = nlohmann::json::parse(ReadFileText(path), nullptr, false);
        if (doc.is_discarded()) throw std::runtime_error("ContainerConfig.json file parsing error");
        if (doc.is_null()) doc = nlohmann::json::object();
        // A missing section comes out as null. value() throws on that inside readPort, so each
        // port is logged and keeps its default.
        nlohmann::json communication = doc["BoardDeployDaemonCommunication"];
        readPort(communication, "CommandChannelPort", commandChannel.port);
        readPort(communication, "LogChannelPort", logChannel.port);
    } catch (const std::exception& e) {
        std::cerr << std::string("Exception in BoardDeployDaemonConfiguration class: ") + e.what() + "\n" << std::flush;
    }
    std::cout << "Board Deploy Daemon Listening Ports :" + std::to_string(commandChannel.port) + " - " +
                     std::to_string(logChannel.port) + "\n"
              << std::flush;
}

ara::log::Logger& DaemonLogger() {
    // Created at the first call and shared from then on; the language makes this initialization
    // safe when several threads call at once.
    static ara::log::Logger& logger =
        ara::log::CreateLogger("LNXD", "Logger for Board Deploy Daemon", ara::log::LogLevel::kVerbose);
    return logger;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        int err = errno;
        std::cerr << "Error in reading file : " << path << " error: " << std::strerror(err) << std::endl;
        return {};
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // Covers an empty file and a failed tellg, which gives -1 and must not become a huge unsigned
    // length below.
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(&text[0], size);
    // The file may have shrunk since it was measured, so the text is cut to the bytes that really
    // arrived.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string GetEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

}  // namespace vy::daemon
