#pragma once
// A real dlt-daemon per test, on loopback only, with a receiver that prints
// what the daemon forwards.
//
//   vy::testing::DltDaemon daemon;                  // started and ready
//   auto r = vy::testing::runProcess({app}, {.env = daemon.appEnv()});
//   EXPECT_TRUE(daemon.waitForText("hello"));       // seen by the receiver
//
// Each daemon gets a folder of its own (config, FIFO folder, control socket,
// persistent storage), a free TCP port, no UDP and a bind address of
// 127.0.0.1. Applications find it through DLT_PIPE_DIR and
// DLT_DAEMON_TCP_PORT (appEnv() or exportEnv()). Run daemon and
// applications as the same user: the daemon's FIFO is private to its user.
// The destructor stops the receiver and the daemon by their own pids.
// Tests using it carry the CTest label "peer".

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vy/testing/DltRecords.h"

namespace vy::testing {

class BackgroundProcess;
class TempDir;

struct DltDaemonOptions {
    // Level the daemon gives to contexts that do not ask for one (0 off to
    // 6 verbose). The daemon's own default would be Info.
    int contextLogLevel = 6;
    std::string ecuId = "ECU1";
    // Further "Key = Value" lines for the daemon's configuration file.
    std::vector<std::string> extraConfig;
    // Start dlt-receive -a on the daemon's port right away.
    bool startReceiver = true;
    std::chrono::milliseconds startTimeout{std::chrono::seconds(10)};
    // TCP port for the daemon; 0 picks a free one.
    int port = 0;
};

class DltDaemon {
public:
    // Starts the daemon and (by default) the receiver, and returns once both
    // are ready. Throws std::runtime_error (with the daemon's output) when
    // the daemon does not come up.
    explicit DltDaemon(DltDaemonOptions options = {});
    ~DltDaemon();
    DltDaemon(const DltDaemon&) = delete;
    DltDaemon& operator=(const DltDaemon&) = delete;

    int port() const { return port_; }
    // The FIFO folder handed to the daemon with -t.
    const std::string& pipeDir() const { return pipeDir_; }
    // The daemon's own folder (config, sockets, storage); removed at the end.
    const std::string& folder() const;
    pid_t pid() const;

    // DLT_PIPE_DIR and DLT_DAEMON_TCP_PORT for ProcessOptions::env.
    std::map<std::string, std::optional<std::string>> appEnv() const;
    // Sets both variables in this process (use in a child made by runInChild).
    void exportEnv() const;

    // Starts dlt-receive -a -p PORT 127.0.0.1 if it is not running yet and
    // waits until it is connected.
    void startReceiver();
    // Everything the receiver printed so far, one message per line.
    std::string received() const;
    // Waits until the receiver printed text (or until timeout), nudging the
    // daemon while it waits (see nudge()).
    [[nodiscard]] bool waitForText(const std::string& text,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The daemon keeps the rest of an application's input unprocessed when it
    // cannot answer a context registration because the application already
    // ended; the input moves on only when more arrives on its FIFO. A nudge
    // is a short DLT application (app and context id "NUDG") that sends
    // exactly that.
    void nudge() const;
    // Received lines that contain text.
    std::vector<std::string> receivedLines(const std::string& text) const;

    // The log messages the receiver got so far, typed (it also stores them
    // in a DLT file).
    std::vector<DltRecord> records() const;
    // Waits until done holds for the records (or until timeout), nudging the
    // daemon while it waits; returns done's last value.
    [[nodiscard]] bool waitForRecords(const std::function<bool(const std::vector<DltRecord>&)>& done,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Sets the level of one context of one application through the daemon's
    // control interface (DLT's client API); true when the request was sent.
    [[nodiscard]] bool setContextLevel(const std::string& app, const std::string& context, int level) const;

    // The daemon's own output (diagnostics), for failure messages.
    std::string daemonOutput() const;

    // Stops receiver and daemon; called by the destructor.
    void stop();
    // Starts the daemon again after stop(), on the same port and folders
    // (without the receiver). Throws like the constructor.
    void restart();

    // Text of a DLT file as printed by dlt-convert -a.
    static std::string convertFile(const std::string& path);

private:
    void start();
    std::string recordFile() const;

    DltDaemonOptions options_;
    std::unique_ptr<TempDir> dir_;
    std::string pipeDir_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> daemon_;
    std::unique_ptr<BackgroundProcess> receiver_;
};

}  // namespace vy::testing
