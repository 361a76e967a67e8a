#pragma once
// The built-in legacy handler of the service "directory": answers the
// service-name look-ups of a legacy directory request from the directory,
// and every other kind of request with the error item "Unknown Request".
//
//   DirectorySupport support(&directoryClient);
//   Message response = support.handleRequest(std::move(payload), false, {});
//
// handleRequest throws avro::Exception for a payload that is no valid
// request (cut short, a union index too big, a length beyond the payload)
// and passes failures of the directory client on (a time-out, a transport
// error); instances that vanish between the name query and their look-up
// are left out of the answer.

#include "agent/legacyclientsupport/DirectoryRecords.h"
#include "agent/legacyclientsupport/ILegacyClientSupport.h"

namespace agent::directory {
class DirectoryServiceClient;
}

namespace agent::legacyclientsupport {

class DirectorySupport : public ILegacyClientSupport {
public:
    // client must outlive the handler.
    explicit DirectorySupport(directory::DirectoryServiceClient* client) : client_(client) {}

    std::string serviceName() const override { return "directory"; }
    core::transport::Message handleRequest(core::transport::Message payload, bool flag, Uuid uuid) override;

private:
    directory::DirectoryServiceClient* client_;
};

// One request record from the bytes [begin, end); throws avro::Exception.
void decodeAvroMessage(const std::uint8_t* begin, const std::uint8_t* end,
                       directoryinterfaces_directoryservicerequest::DirectoryServiceRequest& request);
// Appends the encoding of response to message; throws avro::Exception for a
// status out of range.
void encodeAvroMessage(const directoryinterfaces_directoryserviceresponse::DirectoryServiceResponse& response,
                       core::transport::Message& message);

}  // namespace agent::legacyclientsupport
