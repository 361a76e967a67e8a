/*
 * Describes each legacy message as a plain struct and gives it an Avro codec. A struct's static
 * fields() hands its members one by one to a visitor, and the codec macros at the end of the
 * header work from that list. Requests and responses are vectors of unions; one macro list per
 * direction pairs a branch index with its record type and feeds both the typed accessors and the
 * record codecs. Nothing on the wire names a field or a branch, so reordering the calls in
 * fields() or the branches of a union changes the protocol for existing clients.
 */
#pragma once
// The records of the legacy directory protocol and their Avro binary codecs.
//
//   directoryinterfaces_directoryservicerequest::DirectoryServiceRequest request;
//   directoryinterfaces_directoryservicerequest::ServiceNameLookup lookup{7, "storage"};
//   request.requests.emplace_back().set_ServiceNameLookup(lookup);
//   avro::encode(*encoder, request);
//
// Fields travel in declaration order, without names. A union holds one
// branch; get_<Branch>() of another throws avro::Exception "Invalid type for
// union <name>". Decoding a union index past the last branch throws "Union
// index too big"; a status enum above 1 throws "enum value <n> is out of
// bound for <enum> and cannot be encoded" (or "... decoded"). The union,
// record and enumeration codecs are the project's shared ones
// (vy/internal/AvroRecords.h). Decoding is bounded by the codec's limits: a
// claimed length beyond the input fails before allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vy/internal/AvroRecords.h"

namespace agent::legacyclientsupport::records {

using Uuid = std::array<std::uint8_t, 16>;
using Properties = std::map<std::string, std::string>;

using vy::internal::avro_records::Union;

// The fields of agent::core::serviceutils::ServiceReference.
struct ServiceReferenceRecord {
    std::string name;
    Uuid instanceUuid{};
    // recordOf in DirectorySupport.cpp puts the node's id here and the instance's id in the member
    // above. Both have the same type, so swapping them would compile and only show on the wire.
    Uuid secondUuid{};
    // Both numbers are cast to signed 64 bits by recordOf, which matches Avro's long: zigzag and
    // of variable length, so small values take one byte.
    std::int64_t accessor = 0;
    std::int64_t typeTag = 0;
    // The record type is a template parameter, so the same list accepts a const record for
    // encoding and a mutable one for decoding, and the two directions cannot drift apart.
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.name);
        f(s.instanceUuid);
        f(s.secondUuid);
        f(s.accessor);
        f(s.typeTag);
    }
};

// The name is a template argument of Union, so its address is part of the type. inline gives it
// one address in the whole program; a plain constexpr array would make a different union type in
// each source file.
inline constexpr char propertiesUnionName[] = "_DirectoryServiceRequest_json_Union__0__";

// [null, map of string]
class PropertiesUnion : public Union<propertiesUnionName, std::monostate, Properties> {
public:
    // Null and an empty map are different values: after set_map({}) this is false and the map
    // branch travels with no entries. Check it before get_map(), which throws on the null branch.
    bool is_null() const { return idx() == 0; }
    void set_null() { set<0>(std::monostate{}); }
    const Properties& get_map() const { return get<1>(); }
    void set_map(Properties p) { set<1>(std::move(p)); }
};

}  // namespace agent::legacyclientsupport::records

namespace directoryinterfaces_directoryservicerequest {

using agent::legacyclientsupport::records::Properties;
using agent::legacyclientsupport::records::PropertiesUnion;
using agent::legacyclientsupport::records::ServiceReferenceRecord;

// The properties are a union here, so a branch index precedes them and a client may send null
// instead of a map.
struct ServiceRegistration {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    PropertiesUnion properties;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
        f(s.properties);
    }
};

// As the only item of a request, {7, "storage"} takes 12 bytes in Avro binary: block count 1 as
// 02, branch 1 as 02, id 7 as 0E, length 7 as 0E, the seven letters, and 00 to end the array.
struct ServiceNameLookup {
    std::int32_t requestId = 0;
    std::string name;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.name);
    }
};

// Has the same fields as DeleteServiceInstance, so the two payloads look alike; only the branch
// index, 2 here and 5 there, tells a look-up from a deletion.
struct ServiceInstanceLookup {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
    }
};

struct ServiceInstanceUpdate {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    // A bare map, unlike the union in ServiceRegistration: no branch index is written and null
    // cannot be expressed. Using the same type in both would shift the bytes that follow.
    Properties properties;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
        f(s.properties);
    }
};

struct DeleteServiceInstanceProperties {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    // Carries the keys alone; an empty list is valid and encodes as the single byte 00 that ends
    // an array.
    std::vector<std::string> propertyNames;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
        f(s.propertyNames);
    }
};

struct DeleteServiceInstance {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
    }
};

inline constexpr char requestUnionName[] = "_DirectoryServiceRequest_json_Union__1__";

// The numbers must equal the positions of the types in the Union base below, as the accessors pass
// them to get and set. A new branch needs its struct, an entry here and a template argument there;
// append it, since inserting one renumbers the branches that clients already use.
#define VY_LEGACY_REQUEST_BRANCHES(X)     \
    X(0, ServiceRegistration)             \
    X(1, ServiceNameLookup)               \
    X(2, ServiceInstanceLookup)           \
    X(3, ServiceInstanceUpdate)           \
    X(4, DeleteServiceInstanceProperties) \
    X(5, DeleteServiceInstance)

class _DirectoryServiceRequest_json_Union__1__
    : public agent::legacyclientsupport::records::Union<requestUnionName, ServiceRegistration, ServiceNameLookup,
                                                        ServiceInstanceLookup, ServiceInstanceUpdate,
                                                        DeleteServiceInstanceProperties, DeleteServiceInstance> {
public:
// X(1, ServiceNameLookup) becomes get_ServiceNameLookup(), which returns get<1>(), and
// set_ServiceNameLookup(), which calls set<1>(). Setters take the record by value so that a caller
// can move a large one in.
#define VY_LEGACY_BRANCH_ACCESS(i, T)             \
    const T& get_##T() const { return get<i>(); } \
    void set_##T(T v) { set<i>(std::move(v)); }
    VY_LEGACY_REQUEST_BRANCHES(VY_LEGACY_BRANCH_ACCESS)
#undef VY_LEGACY_BRANCH_ACCESS
};

// The items are independent of each other and may be of different branches;
// DirectorySupport::handleRequest answers them one by one in this order.
struct DirectoryServiceRequest {
    std::vector<_DirectoryServiceRequest_json_Union__1__> requests;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requests);
    }
};

}  // namespace directoryinterfaces_directoryservicerequest

namespace directoryinterfaces_directoryserviceresponse {

using agent::legacyclientsupport::records::PropertiesUnion;
using agent::legacyclientsupport::records::ServiceReferenceRecord;

// The enumerator's position is the value on the wire, and the count of 2 given to the enum codec
// below must grow with any enumerator added at the end.
enum class DirectoryServiceRegistrationStatus : std::size_t { Registered, NotRegistered };
enum class DirectoryServiceInstanceUpdateStatus : std::size_t { Updated, NotUpdated };

// For a request it does not serve, the directory handler sends this with id 0, not with the id of
// the request; the client has to match it by its position in the response.
struct DirectoryServiceError {
    std::int32_t requestId = 0;
    std::string message;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.message);
    }
};

struct ServiceRegistrationResponse {
    std::int32_t requestId = 0;
    // Value-initialised to 0, which is Registered, so code that reports a failure must set the
    // status explicitly.
    DirectoryServiceRegistrationStatus status{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.status);
    }
};

struct ServiceNameLookupResponse {
    std::int32_t requestId = 0;
    // Empty when no instance was found; the handler reports that as a normal answer and not as an
    // error item.
    std::vector<ServiceReferenceRecord> instances;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.instances);
    }
};

struct ServiceInstanceLookupResponse {
    std::int32_t requestId = 0;
    ServiceReferenceRecord reference;
    PropertiesUnion properties;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.reference);
        f(s.properties);
    }
};

struct ServiceInstanceUpdateResponse {
    std::int32_t requestId = 0;
    // As with the registration status, the default 0 means success, here Updated.
    DirectoryServiceInstanceUpdateStatus status{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.status);
    }
};

// Only the id comes back, exactly as in DeleteServiceInstanceResponse; branch 5 against 6 tells
// them apart.
struct DeleteServiceInstancePropertiesResponse {
    std::int32_t requestId = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
    }
};

struct DeleteServiceInstanceResponse {
    std::int32_t requestId = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
    }
};

inline constexpr char responseUnionName[] = "_DirectoryServiceResponse_json_Union__0__";

// Follows the same rule as the request list: numbers match the Union base below. The indices are
// separate from the request's, because the error record takes 0: a name look-up is branch 1 in a
// request and its answer branch 2 here.
#define VY_LEGACY_RESPONSE_BRANCHES(X)            \
    X(0, DirectoryServiceError)                   \
    X(1, ServiceRegistrationResponse)             \
    X(2, ServiceNameLookupResponse)               \
    X(3, ServiceInstanceLookupResponse)           \
    X(4, ServiceInstanceUpdateResponse)           \
    X(5, DeleteServiceInstancePropertiesResponse) \
    X(6, DeleteServiceInstanceResponse)

class _DirectoryServiceResponse_json_Union__0__
    : public agent::legacyclientsupport::records::Union<
          responseUnionName, DirectoryServiceError, ServiceRegistrationResponse, ServiceNameLookupResponse,
          ServiceInstanceLookupResponse, ServiceInstanceUpdateResponse, DeleteServiceInstancePropertiesResponse,
          DeleteServiceInstanceResponse> {
public:
#define VY_LEGACY_BRANCH_ACCESS(i, T)             \
    const T& get_##T() const { return get<i>(); } \
    void set_##T(T v) { set<i>(std::move(v)); }
    VY_LEGACY_RESPONSE_BRANCHES(VY_LEGACY_BRANCH_ACCESS)
#undef VY_LEGACY_BRANCH_ACCESS
};

struct DirectoryServiceResponse {
    std::vector<_DirectoryServiceResponse_json_Union__0__> responses;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.responses);
    }
};

}  // namespace directoryinterfaces_directoryserviceresponse

// The codec macros stand outside the namespaces above, hence the fully qualified names.
VY_AVRO_UNION_CODEC(agent::legacyclientsupport::records::PropertiesUnion);
VY_AVRO_UNION_CODEC(directoryinterfaces_directoryservicerequest::_DirectoryServiceRequest_json_Union__1__);
VY_AVRO_UNION_CODEC(directoryinterfaces_directoryserviceresponse::_DirectoryServiceResponse_json_Union__0__);
VY_AVRO_ENUM_CODEC(directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus, 2,
                   "directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus");
VY_AVRO_ENUM_CODEC(directoryinterfaces_directoryserviceresponse::DirectoryServiceInstanceUpdateStatus, 2,
                   "directoryinterfaces_directoryserviceresponse::DirectoryServiceInstanceUpdateStatus");

VY_AVRO_RECORD_CODEC(agent::legacyclientsupport::records::ServiceReferenceRecord);
// Runs the branch list again to give each record its codec, so an entry in the list is enough; the
// index is not needed here. The unions and the outer records are not in the list and have their
// own lines.
#define VY_LEGACY_REQUEST_RECORD_CODEC(i, T) VY_AVRO_RECORD_CODEC(directoryinterfaces_directoryservicerequest::T);
VY_LEGACY_REQUEST_BRANCHES(VY_LEGACY_REQUEST_RECORD_CODEC)
VY_AVRO_RECORD_CODEC(directoryinterfaces_directoryservicerequest::DirectoryServiceRequest);
#define VY_LEGACY_RESPONSE_RECORD_CODEC(i, T) VY_AVRO_RECORD_CODEC(directoryinterfaces_directoryserviceresponse::T);
VY_LEGACY_RESPONSE_BRANCHES(VY_LEGACY_RESPONSE_RECORD_CODEC)
VY_AVRO_RECORD_CODEC(directoryinterfaces_directoryserviceresponse::DirectoryServiceResponse);
#undef VY_LEGACY_RESPONSE_RECORD_CODEC
#undef VY_LEGACY_REQUEST_RECORD_CODEC
