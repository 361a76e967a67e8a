/*
 * Answers a legacy directory request: the payload is decoded into records, each item is answered
 * in turn, and the collected response is encoded into a new message. A name look-up takes one
 * query for the instance ids and then one directory call per id. Exceptions other than
 * avro::Exception leave the item loop and cost the client the whole response.
 */
#include "agent/legacyclientsupport/DirectorySupport.h"

#include <cstring>

#include "agent/directory/DirectoryServiceClient.h"
#include "avro/Decoder.h"
#include "avro/Encoder.h"
#include "avro/Stream.h"

namespace agent::legacyclientsupport {

namespace req = directoryinterfaces_directoryservicerequest;
namespace res = directoryinterfaces_directoryserviceresponse;

namespace {

records::Uuid bytesOf(const boost::uuids::uuid& id) {
    records::Uuid bytes;
    std::memcpy(bytes.data(), id.data, bytes.size());
    return bytes;
}

// Initialised by position, so the order must follow the members of ServiceReferenceRecord: name,
// instance, node, accessor, type tag.
records::ServiceReferenceRecord recordOf(const core::serviceutils::ServiceReference& reference) {
    return {reference.getServiceName(), bytesOf(reference.getInstance()), bytesOf(reference.getNodeID()),
            static_cast<std::int64_t>(reference.getDirectCallAccessor()),
            static_cast<std::int64_t>(reference.getAccessorTypeTag())};
}

res::_DirectoryServiceResponse_json_Union__0__ unknownRequest() {
    res::_DirectoryServiceResponse_json_Union__0__ item;
    item.set_DirectoryServiceError({0, "Unknown Request"});
    return item;
}

// Costs one call plus one for each id found. With three ids of which one has vanished, the answer
// holds two records; with none it is an empty list under the same request id.
res::_DirectoryServiceResponse_json_Union__0__ lookUp(directory::DirectoryServiceClient& client,
                                                      const req::ServiceNameLookup& lookup) {
    res::ServiceNameLookupResponse found{lookup.requestId, {}};
    for (const auto& instance : client.queryDirectoryForServiceUUIDs(lookup.name)) {
        auto stub = client.lookupServiceInstance(instance, core::serviceutils::APIVersion(1));
        // Gone between the two calls: no live instance to report.
        if (stub.getServiceReference().getInstance().is_nil()) continue;
        found.instances.push_back(recordOf(stub.getServiceReference()));
    }
    res::_DirectoryServiceResponse_json_Union__0__ item;
    item.set_ServiceNameLookupResponse(std::move(found));
    return item;
}

}  // namespace

void decodeAvroMessage(const std::uint8_t* begin, const std::uint8_t* end, req::DirectoryServiceRequest& request) {
    // The stream reads the caller's bytes in place, so they must stay valid until decode returns.
    auto in = avro::memoryInputStream(begin, static_cast<std::size_t>(end - begin));
    auto decoder = avro::binaryDecoder();
    decoder->init(*in);
    avro::decode(*decoder, request);
}

void encodeAvroMessage(const res::DirectoryServiceResponse& response, core::transport::Message& message) {
    // 8192 is the size of a chunk, not a limit; the stream adds chunks as the response grows.
    auto out = avro::memoryOutputStream(8192);
    auto encoder = avro::binaryEncoder();
    encoder->init(*out);
    avro::encode(*encoder, response);
    // Must come before snapshot: it hands the unused rest of the chunk back, so that only written
    // bytes are copied.
    encoder->flush();
    auto bytes = avro::snapshot(*out);
    message.append(bytes.data(), bytes.size());
}

core::transport::Message DirectorySupport::handleRequest(core::transport::Message payload, bool, Uuid) {
    req::DirectoryServiceRequest request;
    decodeAvroMessage(payload.begin(), payload.end(), request);
    res::DirectoryServiceResponse response;
    for (const auto& item : request.requests) {
        // get_ServiceNameLookup() throws for any other branch, and that is how other kinds are
        // recognised. Look-up 7 followed by a deletion 8 gives a look-up answer with id 7 and an
        // error item with id 0.
        try {
            response.responses.push_back(lookUp(*client_, item.get_ServiceNameLookup()));
        } catch (const avro::Exception&) {
            response.responses.push_back(unknownRequest());
        }
    }
    core::transport::Message message;
    encodeAvroMessage(response, message);
    return message;
}

}  // namespace agent::legacyclientsupport
