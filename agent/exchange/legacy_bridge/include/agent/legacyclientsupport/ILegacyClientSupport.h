#pragma once
// A handler of one legacy service: older clients send a frame naming the
// service; the handler turns the frame's payload into the reply payload.
//
//   class EchoSupport : public ILegacyClientSupport {
//       std::string serviceName() const override { return "echo"; }
//       Message handleRequest(Message payload, bool, std::array<std::uint8_t, 16>) override {
//           return payload.clone();
//       }
//   };
//
// handleRequest runs on the legacy support's one worker thread, one request
// at a time; a failure is reported by throwing, and the client then gets
// the "Unsupported Message" reply.

#include <array>
#include <cstdint>
#include <string>

#include "agent/core/transport/Message.h"

namespace agent::legacyclientsupport {

class ILegacyClientSupport {
public:
    using Uuid = std::array<std::uint8_t, 16>;

    virtual ~ILegacyClientSupport() = default;
    virtual std::string serviceName() const = 0;
    // flag and uuid come from the frame's header, unchanged.
    virtual core::transport::Message handleRequest(core::transport::Message payload, bool flag, Uuid uuid) = 0;
};

}  // namespace agent::legacyclientsupport
