#pragma once
// The connecting end of a raw data stream: takes the next client port when
// constructed and connects to 127.0.0.1 on it.
//
//   ara::com::raw::RawDataStreamClient client(ara::core::InstanceSpecifier("App/Raw"));
//   if (client.Connect()) {
//       auto sent = client.WriteData(std::move(block), size);
//   }
//
// Time-outs are milliseconds and stay set on the socket for later calls.

#include <chrono>
#include <cstdint>
#include <string>

#include <ara/com/raw/raw_data_stream.h>
#include <ara/core/instance_specifier.h>

namespace ara::com::raw {

class RawDataStreamClient {
public:
    // Creates the socket and takes the port. A socket that cannot be made is
    // logged; later calls then fail with 1.
    explicit RawDataStreamClient(const ara::core::InstanceSpecifier& instance) noexcept;
    ~RawDataStreamClient() noexcept;
    RawDataStreamClient(const RawDataStreamClient&) = delete;
    RawDataStreamClient& operator=(const RawDataStreamClient&) = delete;

    // Nobody listening: 3; the timed form not connected in time: 2; already
    // connected: 5; shut down before: 1; interrupted: 9; address not
    // available: 4; unreachable: 7; other errors: their code (0 when unlisted).
    ara::core::Result<void> Connect() noexcept;
    ara::core::Result<void> Connect(std::chrono::milliseconds timeout) noexcept;

    // Closes the socket; a shut-down client cannot connect again. Already
    // closed: 1; interrupted: 9.
    ara::core::Result<void> Shutdown() noexcept;
    // Up to timeout close attempts 1 ms apart. 0: fails with 2 and closes
    // nothing; negative: succeeds and closes nothing.
    ara::core::Result<void> Shutdown(std::chrono::milliseconds timeout) noexcept;

    // As RawDataStreamServer::ReadData.
    ara::core::Result<ReadDataResult> ReadData(std::size_t length) noexcept;
    ara::core::Result<ReadDataResult> ReadData(std::size_t length, std::chrono::milliseconds timeout) noexcept;

    // As RawDataStreamServer::WriteData.
    ara::core::Result<std::uint64_t> WriteData(WriteDataPtr data, std::size_t length) noexcept;
    ara::core::Result<std::uint64_t> WriteData(WriteDataPtr data, std::size_t length,
                                               std::chrono::milliseconds timeout) noexcept;

private:
    ara::core::Result<void> connect(const std::chrono::milliseconds* timeout) noexcept;

    std::string instance_;
    int mFD = -1;
    std::uint32_t mClientPort = 0;
};

}  // namespace ara::com::raw
