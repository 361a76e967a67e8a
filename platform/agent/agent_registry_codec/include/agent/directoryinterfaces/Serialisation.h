#pragma once
// The directory protocol on the agent transport: per method the request and
// response encodings, and the notifications sent to listeners.
//
// Encoding (Avro binary, in field order): uuid = fixed 16; Address = fixed
// 40 (its wire bytes); APIVersion = long major, union {null, long minor};
// ServiceReference = string name, uuid instance, uuid node, long accessor,
// long type tag; maps = Avro maps (string keys); optional values = union
// {null, value}; ServiceStub = reference, version, methods, metadata.
// A response is an int status (0: done) followed by the result, when there
// is one; a notification is union {started, stopped} of name, uuid, metadata.
//
// Decoders take outside input: every malformed, truncated or oversized
// message, and one with bytes after the last field, throws avro::Exception
// (std::runtime_error); the status is left alone. DeserialiseResponse throws
// std::runtime_error "Directory request failed with status <n>" for a
// status other than 0.

#include <boost/optional.hpp>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/ServiceReference.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"
#include "agent/directoryinterfaces/Notifications.h"

namespace agent::directoryinterfaces::serialisation {

using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;
using core::transport::Address;
using core::transport::Message;
using core::transport::MessageView;
using Methods = std::unordered_map<std::string, Address>;
using Metadata = std::unordered_map<std::string, std::string>;
using OrderedMetadata = std::map<std::string, std::string>;
using UUIDs = std::vector<boost::uuids::uuid>;

namespace registration {
Message SerialiseRequest(const ServiceReference& reference, const Methods& methods, const Metadata& metadata,
                         const APIVersion& version);
std::tuple<ServiceReference, Methods, Metadata, APIVersion> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, bool registered);
bool DeserialiseResponse(const MessageView& response);
}  // namespace registration

namespace deregistration {
Message SerialiseRequest(const boost::uuids::uuid& instance);
std::tuple<boost::uuids::uuid> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status);
void DeserialiseResponse(const MessageView& response);
}  // namespace deregistration

namespace findinstances {
Message SerialiseRequest(const std::string& name);
std::tuple<std::string> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, const UUIDs& instances);
UUIDs DeserialiseResponse(const MessageView& response);
}  // namespace findinstances

namespace findinstancesmetadata {
Message SerialiseRequest(const std::string& name, const OrderedMetadata& filter);
std::tuple<std::string, OrderedMetadata> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, const UUIDs& instances);
UUIDs DeserialiseResponse(const MessageView& response);
}  // namespace findinstancesmetadata

namespace updateproperties {
Message SerialiseRequest(const boost::uuids::uuid& instance, const OrderedMetadata& properties);
std::tuple<boost::uuids::uuid, OrderedMetadata> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, bool updated);
bool DeserialiseResponse(const MessageView& response);
}  // namespace updateproperties

namespace removeproperties {
Message SerialiseRequest(const boost::uuids::uuid& instance, const std::vector<std::string>& keys);
std::tuple<boost::uuids::uuid, std::vector<std::string>> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status);
void DeserialiseResponse(const MessageView& response);
}  // namespace removeproperties

namespace lookup {
Message SerialiseRequest(const boost::uuids::uuid& instance, const APIVersion& version);
std::tuple<boost::uuids::uuid, APIVersion> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, const ServiceStub& stub);
ServiceStub DeserialiseResponse(const MessageView& response);
}  // namespace lookup

namespace registerforcallbacks {
Message SerialiseRequest(const Address& listener, const boost::optional<std::string>& name,
                         const boost::optional<OrderedMetadata>& filter);
std::tuple<Address, boost::optional<std::string>, boost::optional<OrderedMetadata>> DeserialiseRequest(
    int& status, const MessageView& request);
Message SerialiseResponse(int status, const boost::uuids::uuid& listenerId);
boost::uuids::uuid DeserialiseResponse(const MessageView& response);
}  // namespace registerforcallbacks

namespace deregisterfromcallbacks {
Message SerialiseRequest(const boost::uuids::uuid& listenerId);
std::tuple<boost::uuids::uuid> DeserialiseRequest(int& status, const MessageView& request);
Message SerialiseResponse(int status, bool removed);
bool DeserialiseResponse(const MessageView& response);
}  // namespace deregisterfromcallbacks

// Its response is registerforcallbacks's.
namespace registerforcallbacksretrospective {
Message SerialiseRequest(const Address& listener, bool retrospective, const boost::optional<std::string>& name,
                         const boost::optional<OrderedMetadata>& filter);
std::tuple<Address, bool, boost::optional<std::string>, boost::optional<OrderedMetadata>> DeserialiseRequest(
    int& status, const MessageView& request);
}  // namespace registerforcallbacksretrospective

namespace notifications {
Message serialise(const ServiceNotification& notification);
ServiceNotification deserialise(const MessageView& message);
}  // namespace notifications

}  // namespace agent::directoryinterfaces::serialisation
