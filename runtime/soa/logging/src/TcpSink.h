#pragma once
// A TCP log sink with time-outs: one formatted line per record over one
// connection, made when the first line is written (lazy connect).
//
// Connecting, sending and receiving each give up after the configured
// time-out; a record that cannot be delivered is lost and reported through
// spdlog's error handler (the exception), and the next record connects
// afresh. A peer that closed the connection is noticed before the next send,
// so lines written once the peer is back reach it.

#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "vy/internal/UniqueFd.h"

namespace vy::soa::log {

struct TcpSinkConfig {
    std::string host;
    int port = 0;
    std::chrono::milliseconds timeout{1000};  // connect, send and receive
    bool lazyConnect = true;
};

class TcpSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Connects at once unless lazyConnect; a failed connect then throws.
    explicit TcpSink(TcpSinkConfig config);
    ~TcpSink() override;

    // For the end of the process: once a record fails from now on, the
    // records after it are dropped without trying, so what is still queued
    // drains quickly when the peer is unreachable or stalls.
    void GiveUpAfterNextFailure();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    void Connect();
    bool PeerClosed() const;
    void SendAll(const char* data, std::size_t size);

    TcpSinkConfig config_;
    vy::internal::UniqueFd socket_;
    std::atomic<bool> draining_{false};
    bool gaveUp_ = false;
};

}  // namespace vy::soa::log
