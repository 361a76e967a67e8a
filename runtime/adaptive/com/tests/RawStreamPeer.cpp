// A process at one end of a raw data stream, driven by its arguments: each
// argument is one step, done in order, and its outcome goes to standard error
// as "<step> ok <value>" or "<step> error <code>". The library's own log lines
// go to standard output.
//
//   raw_stream_peer server wait recv=4096 write=64 shutdown
//   raw_stream_peer client connect=500 write=4096 recv=64 shutdown
//
// Steps: server, client (a new stream object; clients are kept, so the third
// "client" takes the third port), drop (destroys the current object), wait[=ms],
// connect[=ms], read=N[/ms] (one read), recv=N (reads until N bytes came and
// checks them), write=N[/ms], writeuntilfail=N (writes N-byte blocks until one
// fails, at most 10000), shutdown[=ms], until=PATH (waits for the file to
// appear: the test's signal that the other end is ready).

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ara/com/raw/raw_data_stream_client.h>
#include <ara/com/raw/raw_data_stream_server.h>

#include "StreamPattern.h"

namespace {

using namespace ara::com::raw;
using Ms = std::chrono::milliseconds;

struct Step {
    std::string name;
    std::optional<long long> size;
    std::optional<long long> timeout;
};

Step parse(const std::string& arg) {
    Step step;
    const auto eq = arg.find('=');
    step.name = arg.substr(0, eq);
    if (eq == std::string::npos) return step;
    const std::string rest = arg.substr(eq + 1);
    const auto slash = rest.find('/');
    if (step.name == "until") return step;
    const bool timeoutOnly = step.name == "wait" || step.name == "connect" || step.name == "shutdown";
    if (timeoutOnly) {
        step.timeout = std::stoll(rest);
    } else {
        step.size = std::stoll(rest.substr(0, slash));
        if (slash != std::string::npos) step.timeout = std::stoll(rest.substr(slash + 1));
    }
    return step;
}

void outcome(const std::string& step, const char* word, long long value) {
    std::fprintf(stderr, "%s %s %lld\n", step.c_str(), word, value);
    std::fflush(stderr);
}

template <typename R>
void report(const std::string& step, const R& result, long long value) {
    if (result.HasValue()) {
        outcome(step, "ok", value);
    } else {
        outcome(step, "error", result.Error().Value());
    }
}

WriteDataPtr block(std::size_t size) {
    auto bytes = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = test::patternByte(size, i);
    return WriteDataPtr(bytes.release());
}

// Both stream classes have the same operations; the peer drives either.
template <typename Stream>
class Driver {
public:
    explicit Driver(Stream& stream) : s_(stream) {}

    void read(const Step& st) {
        const auto n = static_cast<std::size_t>(*st.size);
        auto r = st.timeout ? s_.ReadData(n, Ms(*st.timeout)) : s_.ReadData(n);
        report("read", r, r.HasValue() ? static_cast<long long>(r.Value().numberOfBytes) : 0);
    }

    void recv(const Step& st) {
        const auto n = static_cast<std::size_t>(*st.size);
        std::string got;
        while (got.size() < n) {
            auto r = s_.ReadData(n - got.size());
            if (!r.HasValue()) return report("recv", r, 0);
            if (r.Value().numberOfBytes == 0) break;
            got.append(reinterpret_cast<const char*>(r.Value().data.get()), r.Value().numberOfBytes);
        }
        if (got.size() != n) return outcome("recv", "short", static_cast<long long>(got.size()));
        if (got != test::patternBlock(n)) return outcome("recv", "corrupt", static_cast<long long>(n));
        outcome("recv", "ok", static_cast<long long>(n));
    }

    void write(const Step& st) {
        const auto n = static_cast<std::size_t>(*st.size);
        auto r = st.timeout ? s_.WriteData(block(n), n, Ms(*st.timeout)) : s_.WriteData(block(n), n);
        report("write", r, r.HasValue() ? static_cast<long long>(r.Value()) : 0);
    }

    void writeUntilFail(const Step& st) {
        const auto n = static_cast<std::size_t>(*st.size);
        for (int i = 0; i < 10000; ++i) {
            auto r = s_.WriteData(block(n), n);
            if (!r.HasValue()) return report("writeuntilfail", r, 0);
        }
        outcome("writeuntilfail", "never-failed", 0);
    }

    void shutdown(const Step& st) {
        auto r = st.timeout ? s_.Shutdown(Ms(*st.timeout)) : s_.Shutdown();
        report("shutdown", r, 0);
    }

    bool common(const Step& st) {
        if (st.name == "read") return read(st), true;
        if (st.name == "recv") return recv(st), true;
        if (st.name == "write") return write(st), true;
        if (st.name == "writeuntilfail") return writeUntilFail(st), true;
        if (st.name == "shutdown") return shutdown(st), true;
        return false;
    }

private:
    Stream& s_;
};

}  // namespace

int main(int argc, char** argv) {
    // Start with the standard descriptors only, as a launched application
    // does, so the descriptor numbers in the log do not depend on the caller.
    close_range(3, ~0U, 0);
    const ara::core::InstanceSpecifier instance("Peer/RawStream");
    std::unique_ptr<RawDataStreamServer> server;
    std::vector<std::unique_ptr<RawDataStreamClient>> clients;
    for (int i = 1; i < argc; ++i) {
        const Step st = parse(argv[i]);
        if (st.name == "server") {
            server = std::make_unique<RawDataStreamServer>(instance);
            clients.clear();
        } else if (st.name == "client") {
            server.reset();
            clients.push_back(std::make_unique<RawDataStreamClient>(instance));
        } else if (st.name == "until") {
            const std::string path = std::string(argv[i]).substr(6);
            while (access(path.c_str(), F_OK) != 0) usleep(2000);
        } else if (st.name == "drop") {
            server.reset();
            if (!clients.empty()) clients.pop_back();
        } else if (server && st.name == "wait") {
            auto r = st.timeout ? server->WaitForConnection(Ms(*st.timeout)) : server->WaitForConnection();
            report("wait", r, 0);
        } else if (!clients.empty() && st.name == "connect") {
            auto r = st.timeout ? clients.back()->Connect(Ms(*st.timeout)) : clients.back()->Connect();
            report("connect", r, 0);
        } else if (server && Driver<RawDataStreamServer>(*server).common(st)) {
        } else if (!clients.empty() && Driver<RawDataStreamClient>(*clients.back()).common(st)) {
        } else {
            std::fprintf(stderr, "unknown step or no stream for it: %s\n", argv[i]);
            return 2;
        }
    }
    return 0;
}
