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
// index too big"; encoding a status enum above 1 throws "enum value <n> is
// out of bound for <enum> and cannot be encoded". Decoding is bounded by the
// codec's limits: a claimed length beyond the input fails before allocating.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "avro/Exception.h"
#include "avro/Specific.h"

namespace agent::legacyclientsupport::records {

using Uuid = std::array<std::uint8_t, 16>;
using Properties = std::map<std::string, std::string>;

// A union of Avro branches; a default one holds branch 0, default-made.
template <const char* Name, typename... Branches>
class Union {
public:
    static constexpr const char* name = Name;
    static constexpr std::size_t lastBranch = sizeof...(Branches) - 1;

    std::size_t idx() const { return value_.index(); }

    template <std::size_t I>
    const auto& get() const {
        if (value_.index() != I) throw avro::Exception(std::string("Invalid type for union ") + Name);
        return std::get<I>(value_);
    }
    template <std::size_t I, typename T>
    void set(T value) {
        value_.template emplace<I>(std::move(value));
    }
    const std::variant<Branches...>& variant() const { return value_; }

private:
    std::variant<Branches...> value_;
};

// The fields of agent::core::serviceutils::ServiceReference.
struct ServiceReferenceRecord {
    std::string name;
    Uuid instanceUuid{};
    Uuid secondUuid{};
    std::int64_t accessor = 0;
    std::int64_t typeTag = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.name);
        f(s.instanceUuid);
        f(s.secondUuid);
        f(s.accessor);
        f(s.typeTag);
    }
};

inline constexpr char propertiesUnionName[] = "_DirectoryServiceRequest_json_Union__0__";

// [null, map of string]
class PropertiesUnion : public Union<propertiesUnionName, std::monostate, Properties> {
public:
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

struct ServiceNameLookup {
    std::int32_t requestId = 0;
    std::string name;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.name);
    }
};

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
#define VY_LEGACY_BRANCH_ACCESS(i, T)             \
    const T& get_##T() const { return get<i>(); } \
    void set_##T(T v) { set<i>(std::move(v)); }
    VY_LEGACY_REQUEST_BRANCHES(VY_LEGACY_BRANCH_ACCESS)
#undef VY_LEGACY_BRANCH_ACCESS
};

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

enum class DirectoryServiceRegistrationStatus : std::size_t { Registered, NotRegistered };
enum class DirectoryServiceInstanceUpdateStatus : std::size_t { Updated, NotUpdated };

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
    DirectoryServiceRegistrationStatus status{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.status);
    }
};

struct ServiceNameLookupResponse {
    std::int32_t requestId = 0;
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
    DirectoryServiceInstanceUpdateStatus status{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
        f(s.status);
    }
};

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

namespace avro {

namespace legacy_detail {

template <typename T>
struct RecordCodec {
    static void encode(Encoder& e, const T& t) {
        T::fields(t, [&](const auto& field) { avro::encode(e, field); });
    }
    static void decode(Decoder& d, T& t) {
        T::fields(t, [&](auto& field) { avro::decode(d, field); });
    }
};

template <typename U, std::size_t I>
void decodeBranch(Decoder& d, U& u) {
    std::variant_alternative_t<I, std::decay_t<decltype(u.variant())>> value{};
    avro::decode(d, value);
    u.template set<I>(std::move(value));
}

template <typename U, std::size_t... I>
void decodeBranchAt(Decoder& d, U& u, std::size_t idx, std::index_sequence<I...>) {
    ((idx == I ? decodeBranch<U, I>(d, u) : void()), ...);
}

template <typename U>
struct UnionCodec {
    static void encode(Encoder& e, const U& u) {
        e.encodeUnionIndex(u.idx());
        std::visit([&](const auto& value) { avro::encode(e, value); }, u.variant());
    }
    static void decode(Decoder& d, U& u) {
        NestingGuard guard(d);
        std::size_t idx = d.decodeUnionIndex();
        if (idx > U::lastBranch) throw Exception("Union index too big");
        decodeBranchAt(d, u, idx, std::make_index_sequence<U::lastBranch + 1>{});
    }
};

template <typename E, const char* Name>
struct StatusCodec {
    static void encode(Encoder& e, E value) {
        auto v = static_cast<std::size_t>(value);
        if (v > 1)
            throw Exception("enum value " + std::to_string(v) + " is out of bound for " + Name +
                            " and cannot be encoded");
        e.encodeEnum(v);
    }
    static void decode(Decoder& d, E& value) {
        std::size_t v = d.decodeEnum();
        if (v > 1) throw Exception(std::string("Enum value out of range for ") + Name);
        value = static_cast<E>(v);
    }
};

inline constexpr char registrationStatusName[] =
    "directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus";
inline constexpr char updateStatusName[] =
    "directoryinterfaces_directoryserviceresponse::DirectoryServiceInstanceUpdateStatus";

}  // namespace legacy_detail

template <>
struct codec_traits<std::monostate> {
    static void encode(Encoder&, const std::monostate&) {}
    static void decode(Decoder&, std::monostate&) {}
};

template <>
struct codec_traits<agent::legacyclientsupport::records::PropertiesUnion>
    : legacy_detail::UnionCodec<agent::legacyclientsupport::records::PropertiesUnion> {};
template <>
struct codec_traits<directoryinterfaces_directoryservicerequest::_DirectoryServiceRequest_json_Union__1__>
    : legacy_detail::UnionCodec<directoryinterfaces_directoryservicerequest::_DirectoryServiceRequest_json_Union__1__> {
};
template <>
struct codec_traits<directoryinterfaces_directoryserviceresponse::_DirectoryServiceResponse_json_Union__0__>
    : legacy_detail::UnionCodec<
          directoryinterfaces_directoryserviceresponse::_DirectoryServiceResponse_json_Union__0__> {};

template <>
struct codec_traits<directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus>
    : legacy_detail::StatusCodec<directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus,
                                 legacy_detail::registrationStatusName> {};
template <>
struct codec_traits<directoryinterfaces_directoryserviceresponse::DirectoryServiceInstanceUpdateStatus>
    : legacy_detail::StatusCodec<directoryinterfaces_directoryserviceresponse::DirectoryServiceInstanceUpdateStatus,
                                 legacy_detail::updateStatusName> {};

#define VY_LEGACY_RECORD_CODEC(T) \
    template <>                   \
    struct codec_traits<T> : legacy_detail::RecordCodec<T> {};
VY_LEGACY_RECORD_CODEC(agent::legacyclientsupport::records::ServiceReferenceRecord)
#define VY_LEGACY_REQUEST_RECORD_CODEC(i, T) VY_LEGACY_RECORD_CODEC(directoryinterfaces_directoryservicerequest::T)
VY_LEGACY_REQUEST_BRANCHES(VY_LEGACY_REQUEST_RECORD_CODEC)
VY_LEGACY_RECORD_CODEC(directoryinterfaces_directoryservicerequest::DirectoryServiceRequest)
#define VY_LEGACY_RESPONSE_RECORD_CODEC(i, T) VY_LEGACY_RECORD_CODEC(directoryinterfaces_directoryserviceresponse::T)
VY_LEGACY_RESPONSE_BRANCHES(VY_LEGACY_RESPONSE_RECORD_CODEC)
VY_LEGACY_RECORD_CODEC(directoryinterfaces_directoryserviceresponse::DirectoryServiceResponse)
#undef VY_LEGACY_RESPONSE_RECORD_CODEC
#undef VY_LEGACY_REQUEST_RECORD_CODEC
#undef VY_LEGACY_RECORD_CODEC

}  // namespace avro
