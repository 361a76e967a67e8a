// The daemon's command line and channel configuration, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "DaemonHarness.h"

using namespace vy::daemon::test;

// Covers both sides of the single permitted argument: none and two.
TEST(DaemonStart, WrongArgumentCountPrintsUsageAndFails) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"apps", "extra"}}) {
        std::vector<std::string> argv{daemonProgram()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Run directly and not through the harness, since the program has to end before it uses
        // its configuration.
        auto r = vy::testing::runProcess(argv);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Usage: ./board_deploy_daemon <APPS_PATH>\n");
        // Compared as a whole: after the first line nothing more may be printed to the standard
        // output, so start-up went no further.
        EXPECT_EQ(r.out, "Initializing ara::exec daemon...\n");
    }
}

// Starts one daemon for each configuration and reads from its output which ports it chose and what
// it complained about.
TEST(DaemonStart, ChannelPortsComeFromTheConfigurationFile) {
    const std::string prefix = "Exception in BoardDeployDaemonConfiguration class: ";
    // Marks complaints about the file as a whole. Those about a single port begin with "Exception
    // in parsing" and the name of the key.
    struct Case {
        const char* what;
        // No value means that the file is not created, which is a different case from the empty
        // string, an existing file without content.
        std::optional<std::string> config;
        // Command port, then log port. Each falls back by itself, to 5555 or 5556: with "70000"
        // and "6001" the result is "5555 - 6001". An empty log port falls back without a message,
        // while a number in place of a string is refused.
        std::string ports;
        std::string err;
    } cases[] = {
        {"no file", std::nullopt, "5555 - 5556", prefix + "ContainerConfig.json file doesn't exist\n"},
        {"string ports, empty log port",
         R"({"BoardDeployDaemonCommunication":{"CommandChannelPort":"6000","LogChannelPort":""}})", "6000 - 5556", ""},
        {"port as a number", R"({"BoardDeployDaemonCommunication":{"CommandChannelPort":6000}})", "5555 - 5556",
         "Exception in parsing CommandChannelPort: [json.exception.type_error.302] type must be string, but is "
         "number\n"},
        {"port above 16 bits",
         R"({"BoardDeployDaemonCommunication":{"CommandChannelPort":"70000","LogChannelPort":"6001"}})", "5555 - 6001",
         "Exception in parsing CommandChannelPort: port 70000 is outside 0 to 65535\n"},
        {"negative port", R"({"BoardDeployDaemonCommunication":{"CommandChannelPort":"6000","LogChannelPort":"-1"}})",
         "6000 - 5556", "Exception in parsing LogChannelPort: port -1 is outside 0 to 65535\n"},
        {"port not a number", R"({"BoardDeployDaemonCommunication":{"LogChannelPort":"abc"}})", "5555 - 5556",
         "Exception in parsing LogChannelPort: stoi\n"},
        {"not JSON", "{broken", "5555 - 5556", prefix + "ContainerConfig.json file parsing error\n"},
        {"empty file", "", "5555 - 5556", prefix + "ContainerConfig.json file parsing error\n"},
        {"no section", "{}", "5555 - 5556",
         "Exception in parsing CommandChannelPort: [json.exception.type_error.306] cannot use value() with null\n"
         "Exception in parsing LogChannelPort: [json.exception.type_error.306] cannot use value() with null\n"},
        {"not an object", "[1]", "5555 - 5556",
         prefix + "[json.exception.type_error.305] cannot use operator[] with a string argument with array\n"},
    };
    vy::testing::TempDir apps("apps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Lives for one round of the loop. The harness separates mounts and host names but not the
        // network, and many cases use the default ports, so one daemon has to be gone before the
        // next starts.
        DaemonProcess daemon(c.config, {apps.path()});
        ASSERT_TRUE(daemon.waitOut("isOTAEnabled: 0\n")) << daemon.process().outSoFar() << daemon.process().errSoFar();
        auto r = daemon.process().stop(SIGKILL);
        EXPECT_NE(r.out.find("Board Deploy Daemon Listening Ports :" + c.ports + "\n"), std::string::npos) << r.out;
        // Collects just the lines that begin with "Exception", as other messages may share the
        // error output. The line ends removed by getline are put back to match the expected text.
        std::string configErrors;
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);)
            if (line.rfind("Exception", 0) == 0) configErrors += line + "\n";
        EXPECT_EQ(configErrors, c.err);
        // rfind with position 0 can match only at the very start, so this line has to be the first
        // output.
        EXPECT_EQ(r.out.rfind("Initializing ara::exec daemon...\n", 0), 0u);
        EXPECT_NE(r.out.find("ara::exec daemon started...\n"), std::string::npos);
    }
}

// Unset, empty and loopback values all give the wildcard address, and another address is taken as
// it stands.
TEST(DaemonStart, ParticipantAddressComesFromTheEnvironment) {
    struct Case {
        // No value removes the variable from the daemon's environment, so that one inherited from
        // the shell running the tests cannot change that case.
        std::optional<std::string> value;
        std::string address;
    } cases[] = {
        {std::nullopt, "0.0.0.0"},
        {std::string(""), "0.0.0.0"},
        {std::string("127.0.0.1"), "0.0.0.0"},
        {std::string("192.168.0.7"), "192.168.0.7"},
    };
    vy::testing::TempDir apps("apps");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        int port = freeListenPort();
        DaemonProcess daemon(portsConfig(port, freeListenPort()), {apps.path()}, {{"TARGET_IP_ADDR", c.value}});
        ASSERT_TRUE(daemon.waitOut("isOTAEnabled: 0\n"));
        auto r = daemon.process().stop(SIGKILL);
        // The command port is part of the line, which ties the address to the participant of this
        // daemon's command channel.
        EXPECT_NE(r.out.find("AraExecDaemonParticipant 125 " + c.address + ":" + std::to_string(port) + "\n"),
                  std::string::npos)
            << r.out;
    }
}

// With an update-server configuration the daemon announces both update
// threads, each before it is started and after it was spawned, in the
// order the installer and then the client are started.
TEST(DaemonStart, UpdateThreadsAreAnnouncedWhenTheUpdateServerIsConfigured) {
    vy::testing::TempDir work("otastart");
    // A folder prepared here and copied over the private /opt as a whole. DaemonProcess would copy
    // ContainerConfig.json alone, so the command is written out below.
    const std::string opt = work / "opt";
    std::filesystem::create_directories(opt);
    // Not a usable client configuration: the client ends at once, the
    // announcements do not depend on it.
    vy::testing::writeFile(opt + "/hawkbit_client_config.json", "{}");
    vy::testing::writeFile(opt + "/ContainerConfig.json", portsConfig(freeListenPort(), freeListenPort()));
    vy::testing::TempDir apps("apps");
    vy::testing::ProcessOptions options;
    options.env["FASTRTPS_DEFAULT_PROFILES_FILE"] = std::nullopt;
    vy::testing::BackgroundProcess daemon(
        {"unshare", "-m", "-u", "sh", "-c",
         "mount -t tmpfs tmpfs /opt || exit 90; cp -a \"$1\"/. /opt/ || exit 91; hostname \"$2\" || exit 92; "
         "shift 2; exec \"$@\"",
         "sh", opt, uniqueHostName(), daemonProgram(), apps.path()},
        options);
    // The fourth line of this list must not come before the third: the client is announced only
    // after the installer's thread was spawned.
    const std::vector<std::string> expected{"isOTAEnabled: 1", "Starting UCMConsumer thread",
                                            "Spawned UCM consumer thread", "Starting OTAClient thread",
                                            "Spawned OTAClient thread"};
    // Waits for the last announcement, with its line end, so that the earlier ones are in the
    // output by then if they were printed at all.
    const bool announced =
        vy::testing::waitFor([&] { return daemon.outSoFar().find(expected.back() + "\n") != std::string::npos; });
    // Stopped before the assertion, so that a failure can show everything the daemon printed.
    auto r = daemon.stop(SIGKILL);
    ASSERT_TRUE(announced) << r.out << r.err;
    // Keeps the announcements in the order they were printed and skips all other lines. Comparing
    // the result with the list finds a missing, repeated or misplaced one.
    std::vector<std::string> seen;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (std::find(expected.begin(), expected.end(), line) != expected.end()) seen.push_back(line);
    EXPECT_EQ(seen, expected) << r.out;
}
