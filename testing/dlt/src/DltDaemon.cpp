/*
 * Runs a dlt-daemon for one test on a loopback port, with its configuration, pipes, control socket
 * and storage in a temporary folder. start() comes first and settles port_, which the receiver,
 * the applications' environment and the control client all use. Messages go from an application
 * through the FIFO to the daemon, then over TCP to dlt-receive, which prints them as text and
 * records them in a file. The wait functions poll that text or file and cause extra traffic when
 * nothing shows up.
 */
#include "vy/testing/DltDaemon.h"

#include <dlt/dlt_client.h>
#include <poll.h>

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::testing {

namespace {

bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Matches do not overlap: "aaaa" holds "aa" twice. part must not be empty, or the search would
// stay at one position for ever.
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

// startReceiver() counts a line in the daemon's captured output, so the logging settings must keep
// that line there.
std::string Config(const DltDaemonOptions& o, const std::string& dir) {
    std::ostringstream c;
    c << "ECUId = " << o.ecuId << "\n"
      << "SendContextRegistration = 0\n"
      << "SharedMemorySize = 100000\n"
      << "LoggingMode = 0\n"
      << "LoggingLevel = 6\n"
      << "LoggingFilename = " << dir << "/daemon.log\n"
      << "TimeOutOnSend = 4\n"
      << "RingbufferMinSize = 500000\n"
      << "RingbufferMaxSize = 10000000\n"
      << "RingbufferStepSize = 500000\n"
      << "ControlSocketPath = " << dir << "/ctrl.sock\n"
      << "PersistanceStoragePath = " << dir << "/storage\n"
      << "UDPConnectionSetup = 0\n"
      << "BindAddress = ::ffff:127.0.0.1\n"
      << "ContextLogLevel = " << o.contextLogLevel << "\n"
      << "ContextTraceStatus = 0\n";
    // Extra lines come last, so a test can repeat a key from above with its own value, such as
    // ControlSocketPath.
    for (const auto& line : o.extraConfig) c << line << "\n";
    return c.str();
}

// True when the daemon answered the service with "ok" before the time-out.
bool AwaitControlResponse(DltClient& client, uint32_t service, std::chrono::milliseconds timeout) {
    DltMessage msg;
    dlt_message_init(&msg, 0);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int answer = -1;
    // The time left is worked out anew in each round, so unrelated messages cannot stretch the
    // wait. A poll error, a closed connection or a spent deadline leaves answer at -1, which
    // counts as failure.
    while (answer < 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{client.sock, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        if (dlt_receiver_receive(&client.receiver) <= 0) break;
        // One receive can bring several messages or part of one, so read until no complete message
        // is left.
        while (answer < 0 &&
               dlt_message_read(&msg, reinterpret_cast<uint8_t*>(client.receiver.buf),
                                static_cast<unsigned>(client.receiver.bytesRcvd), 0, 0) == DLT_MESSAGE_ERROR_OK) {
            // The payload starts with the 4-byte service ID and one status byte, hence at least 5
            // bytes. The ID is in the byte order that the message header states.
            if (DLT_MSG_IS_CONTROL_RESPONSE(&msg) && msg.datasize >= 5) {
                uint32_t id;
                std::memcpy(&id, msg.databuffer, sizeof id);
                if (DLT_ENDIAN_GET_32(msg.standardheader->htyp, id) == service) answer = msg.databuffer[4];
            }
            // headersize includes a storage header, which messages over TCP do not carry; without
            // the subtraction the removal would eat into the next message.
            dlt_receiver_remove(&client.receiver,
                                static_cast<int>(msg.headersize + msg.datasize - sizeof(DltStorageHeader)));
        }
        // Keeps an incomplete rest at the front of the buffer, so that the next receive completes
        // it.
        dlt_receiver_move_to_begin(&client.receiver);
    }
    dlt_message_free(&msg, 0);
    return answer == DLT_SERVICE_RESPONSE_OK;
}

}  // namespace

DltDaemon::DltDaemon(DltDaemonOptions options) : options_(std::move(options)) {
    dir_ = std::make_unique<TempDir>("dltd");
    pipeDir_ = *dir_ / "fifo";
    start();
    if (options_.startReceiver) startReceiver();
}

// The processes end before the members are destroyed, so neither still writes to the folder when
// it is removed.
DltDaemon::~DltDaemon() { stop(); }

const std::string& DltDaemon::folder() const { return dir_->path(); }

pid_t DltDaemon::pid() const { return daemon_ ? daemon_->pid() : -1; }

// On restart() port_ is already set, so the daemon gets the same port in a single attempt and
// environments handed out earlier stay valid.
void DltDaemon::start() {
    const std::string& dir = dir_->path();
    ::mkdir(pipeDir_.c_str(), 0755);
    ::mkdir((dir + "/storage").c_str(), 0755);
    const std::string conf = dir + "/dlt.conf";
    std::string lastOutput;
    // A port that was free a moment ago can be taken by a parallel test:
    // try a few, unless the port is given.
    const bool fixedPort = port_ != 0 || options_.port != 0;
    if (options_.port != 0) port_ = options_.port;
    for (int attempt = 0; attempt < (fixedPort ? 1 : 3); ++attempt) {
        if (!fixedPort) port_ = freeTcpPort();
        writeFile(conf, Config(options_, dir));
        daemon_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{"dlt-daemon", "-c", conf, "-t", pipeDir_, "-p", std::to_string(port_)});
        // A daemon that exits ends the wait at once, so the check after it must still tell
        // readiness from an early death.
        const bool ready = waitFor(
            [&] {
                if (!daemon_->running()) return true;
                return fileExists(pipeDir_ + "/dlt") && fileExists(dir + "/ctrl.sock") && CanConnect(port_);
            },
            options_.startTimeout);
        if (ready && daemon_->running()) return;
        // Save the output before reset() discards it. The pipe and socket files go too: the next
        // attempt would take leftovers for signs of readiness.
        lastOutput = daemon_->outSoFar() + daemon_->errSoFar();
        daemon_->stop(SIGKILL);
        daemon_.reset();
        ::unlink((pipeDir_ + "/dlt").c_str());
        ::unlink((dir + "/ctrl.sock").c_str());
    }
    throw std::runtime_error("dlt-daemon did not start:\n" + lastOutput);
}

void DltDaemon::startReceiver() {
    if (receiver_ && receiver_->running()) return;
    // A new client first gets the daemon's buffer; what arrives before the
    // daemon switched back to sending directly can sit in that buffer until
    // the next message. Wait for the switch.
    const auto directSwitches = [&] { return Count(daemonOutput(), "Switched to send direct state"); };
    // Taken before the client starts, or a quick switch would already be counted and the last wait
    // would time out. With one switch so far, that wait ends at the second.
    const int before = directSwitches();
    // Line-buffered, so that every message is in the output file at once.
    receiver_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "stdbuf", "-oL", "dlt-receive", "-a", "-o", recordFile(), "-p", std::to_string(port_), "127.0.0.1"});
    // The daemon greets every new client with a control response.
    if (!waitFor([&] { return !received().empty() || !receiver_->running(); }, options_.startTimeout) ||
        !receiver_->running()) {
        throw std::runtime_error("dlt-receive did not connect:\n" + receiver_->outSoFar() + receiver_->errSoFar());
    }
    if (!waitFor([&] { return directSwitches() > before; }, options_.startTimeout)) {
        throw std::runtime_error("dlt-daemon did not start sending to dlt-receive:\n" + daemonOutput());
    }
}

std::string DltDaemon::received() const { return receiver_ ? receiver_->outSoFar() : std::string(); }

// Searches everything received so far, so text from an earlier message counts too. It waits in
// slices of at most 300 ms with a nudge after each miss: 1 s gives up to four slices. A nudge may
// take up to 5 s, so the call can return after the timeout. A zero timeout looks once, without a
// nudge.
bool DltDaemon::waitForText(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto seen = [&] { return received().find(text) != std::string::npos; };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return seen();
        if (waitFor(seen, std::min(left, std::chrono::milliseconds(300)))) return true;
        nudge();
    }
}

// The result is ignored because the callers check again anyway. Messages under the ID NUDG may
// turn up in the output, so tests should pick theirs by application ID or text.
void DltDaemon::nudge() const {
    ProcessOptions options;
    options.env = appEnv();
    options.timeout = std::chrono::seconds(5);
    runProcess({"dlt-adaptor-stdin", "-a", "NUDG", "-c", "NUDG", "-t", "100"}, options);
}

std::vector<std::string> DltDaemon::receivedLines(const std::string& text) const {
    std::vector<std::string> lines;
    std::istringstream in(received());
    for (std::string line; std::getline(in, line);) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string DltDaemon::recordFile() const { return *dir_ / "received.dlt"; }

std::vector<DltRecord> DltDaemon::records() const {
    return receiver_ ? readDltFile(recordFile()) : std::vector<DltRecord>();
}

// done gets the complete list from the first message on at each call, so it must not add up counts
// between calls.
bool DltDaemon::waitForRecords(const std::function<bool(const std::vector<DltRecord>&)>& done,
                               std::chrono::milliseconds timeout) const {
    const auto seen = [&] { return done(records()); };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) return seen();
        if (waitFor(seen, std::min(left, std::chrono::milliseconds(300)), std::chrono::milliseconds(20))) return true;
        nudge();
    }
}

// level goes out as one byte, so -1 is sent as 255. True means that the daemon confirmed the
// change.
bool DltDaemon::setContextLevel(const std::string& app, const std::string& context, int level) const {
    // dlt-control of this DLT version connects and leaves without sending.
    DltClient client;
    if (dlt_client_init_port(&client, port_, 0) < 0) return false;
    char address[] = "127.0.0.1";
    bool done = dlt_client_set_server_ip(&client, address) >= 0 && dlt_client_connect(&client, 0) >= 0 &&
                dlt_client_send_log_level(&client, const_cast<char*>(app.c_str()), const_cast<char*>(context.c_str()),
                                          static_cast<uint8_t>(level)) >= 0;
    // A client that leaves at once can have its request dropped unread: wait
    // for the daemon's answer to it.
    done = done && AwaitControlResponse(client, DLT_SERVICE_ID_SET_LOG_LEVEL, std::chrono::seconds(5));
    dlt_client_cleanup(&client, 0);
    return done;
}

std::string DltDaemon::daemonOutput() const {
    return daemon_ ? daemon_->outSoFar() + daemon_->errSoFar() : std::string();
}

std::map<std::string, std::optional<std::string>> DltDaemon::appEnv() const {
    return {{"DLT_PIPE_DIR", pipeDir_}, {"DLT_DAEMON_TCP_PORT", std::to_string(port_)}};
}

void DltDaemon::exportEnv() const {
    ::setenv("DLT_PIPE_DIR", pipeDir_.c_str(), 1);
    ::setenv("DLT_DAEMON_TCP_PORT", std::to_string(port_).c_str(), 1);
}

// Can be called twice. received(), records() and daemonOutput() are empty afterwards, so read them
// before.
void DltDaemon::stop() {
    if (receiver_) {
        receiver_->stop(SIGTERM, std::chrono::seconds(3));
        receiver_.reset();
    }
    if (daemon_) {
        daemon_->stop(SIGTERM, std::chrono::seconds(5));
        daemon_.reset();
    }
}

// The receiver is not started again, whatever the options say; call startReceiver() for that.
void DltDaemon::restart() {
    stop();
    start();
}

std::string DltDaemon::convertFile(const std::string& path) {
    const ProcessResult r = runProcess({"dlt-convert", "-a", path});
    return r.out;
}

}  // namespace vy::testing
