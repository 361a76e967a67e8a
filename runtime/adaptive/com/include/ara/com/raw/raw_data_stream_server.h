#pragma once
// The listening end of a raw data stream: waits for one client on
// 127.0.0.1 and the next server port, then reads and writes blocks.
//
//   ara::com::raw::RawDataStreamServer server(ara::core::InstanceSpecifier("App/Raw"));
//   if (server.WaitForConnection()) {
//       auto block = server.ReadData(4096);   // one read: up to 4096 bytes
//   }
//
// Time-outs are milliseconds and stay set on the socket for later calls.

#include <chrono>
#include <cstdint>
#include <string>

#include <ara/com/raw/raw_data_stream.h>
#include <ara/core/instance_specifier.h>

namespace ara::com::raw {

class RawDataStreamServer {
public:
    // Opens nothing; the specifier plays no part in addressing.
    explicit RawDataStreamServer(const ara::core::InstanceSpecifier& instance) noexcept;
    // Closes whatever is still open.
    ~RawDataStreamServer() noexcept;
    RawDataStreamServer(const RawDataStreamServer&) = delete;
    RawDataStreamServer& operator=(const RawDataStreamServer&) = delete;

    // Listens on the next server port and accepts one connection (sockets of
    // an earlier wait are closed first). Port in use: 5; address not
    // available: 4; the timed form with nobody connecting in time: 2; other
    // socket, bind, listen or accept errors: their code (0 when unlisted).
    ara::core::Result<void> WaitForConnection() noexcept;
    ara::core::Result<void> WaitForConnection(std::chrono::milliseconds timeout) noexcept;

    // Closes both sockets. Nothing accepted (never waited, or shut down
    // already): 1; interrupted: 9.
    ara::core::Result<void> Shutdown() noexcept;
    // Up to timeout attempts 1 ms apart. 0: fails with 2 and closes nothing;
    // negative: succeeds and closes nothing.
    ara::core::Result<void> Shutdown(std::chrono::milliseconds timeout) noexcept;

    // One read of at most length bytes. Not connected: 1; the timed form with
    // nothing arriving in time: 2; interrupted: 9; other errors: 2.
    ara::core::Result<ReadDataResult> ReadData(std::size_t length) noexcept;
    ara::core::Result<ReadDataResult> ReadData(std::size_t length, std::chrono::milliseconds timeout) noexcept;

    // Sends all length bytes, in as many sends as the socket needs, and
    // returns the count sent. The timed form fails with 2 when one send makes
    // no progress within the time-out. Peer gone: 6 (no SIGPIPE); not
    // connected: 1; interrupted: 9; other errors: their code (0 when
    // unlisted). A failure may come after part of the block went out.
    ara::core::Result<std::uint64_t> WriteData(WriteDataPtr data, std::size_t length) noexcept;
    ara::core::Result<std::uint64_t> WriteData(WriteDataPtr data, std::size_t length,
                                               std::chrono::milliseconds timeout) noexcept;

private:
    ara::core::Result<void> waitForConnection(const std::chrono::milliseconds* timeout) noexcept;

    std::string instance_;
    int mFD = -1;
    int mAcceptedFD = -1;
    std::uint32_t mServerPort = 0;
};

}  // namespace ara::com::raw
