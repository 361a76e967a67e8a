#pragma once
// The service-instance manifest of a service application: its required and
// provided ports with their middleware settings, events and functions.
//
//   auto& manifest = vy::soa::manifest_utils::ServiceInstanceManifest::GetInstance();
//   manifest.LoadManifest(args.serviceInstanceManifestPath);
//   const std::string id = manifest.GetInstanceIdentifier("Radar/Front");
//   const auto topic = manifest.GetTopicName(id, "Objects", false);
//
// A load never throws: a file that is missing or not a JSON object prints
// one line and leaves the manifest empty. Look-ups never fail and never add
// anything: a missing port, event or function gives the value each getter
// names. Getters taking a bool read the provided ports when it is true and
// the required ports when false. Where a table is filled, the first entry
// with a given key wins.

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "vy/soa/common/Singleton.h"
#include "vy/soa/manifest_utils/Manifest.h"

namespace vy::soa::com {

enum class DataWritePolicyEnum : std::uint8_t {
    ConditionalSend = 0,
    Invalidate = 1,
};

}  // namespace vy::soa::com

namespace vy::soa::manifest_utils {

// Seconds meaning no limit.
inline constexpr double kNoTimeoutSeconds = std::numeric_limits<double>::max();
// Milliseconds meaning no limit.
inline constexpr std::int64_t kNoTimeoutMs = std::numeric_limits<std::int64_t>::max();

struct QosPolicies {
    std::string queueType;
    std::int32_t queueCapacity = 0;
    bool overwriteOldestElement = true;
    double aliveTimeout = 0.0;  // seconds; kNoTimeoutSeconds for no limit
    com::DataWritePolicyEnum dataWritePolicy = com::DataWritePolicyEnum::ConditionalSend;
};

struct FunctionQosPolicies {
    std::string queueType;
    std::int32_t queueCapacity = 0;
    bool overwriteOldestElement = true;
};

struct Event {
    std::string topicName;
    std::uint16_t eventId = 0;
    QosPolicies qos;
};

struct Function {
    std::string functionId;
    std::int64_t clientTimeoutMs = kNoTimeoutMs;
};

struct Port {
    std::string communicationMiddleware;
    std::uint32_t domainId = 0;
    std::string serviceId;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint16_t eventGroupId = 0;
    std::uint16_t totalEvents = 0;
    bool useDdsQosConfiguration = false;
    std::string participantUserData;
    std::string participantUserDataPrefix;
    std::string partitionQos;
    FunctionQosPolicies functionQos;
    std::unordered_map<std::string, Event> events;
    std::unordered_map<std::string, Function> functions;
};

struct PortAndInstanceIdentifier {
    std::string portName;
    std::string instanceIdentifier;
};

// A timeout text in seconds: "INF" (exactly) is no limit; otherwise the
// longest decimal prefix (leading blanks skipped, the rest ignored). No
// number, a value out of the range of a double, "inf" or "nan": no limit,
// the first two with a message on standard error.
double ParseTimeout(const std::string& text);

// Seconds to whole milliseconds, truncated toward zero; no limit, and any
// value whose milliseconds do not fit 64 bits, gives kNoTimeoutMs.
std::int64_t TimeoutToMs(double seconds);

class ServiceInstanceManifest : public Manifest, public common::Singleton<ServiceInstanceManifest> {
public:
    ServiceInstanceManifest() = default;
    ~ServiceInstanceManifest() override = default;

    // Replaces everything: clears, then reads the file. A file that cannot
    // be opened or parsed, or whose root is not an object, prints
    // "ServiceInstanceManifest::LoadManifest: failed to parse <path>" and
    // leaves the manifest empty.
    void LoadManifest(const std::string& path) override;
    void Clear() override;

    // Names of all ports of the section (empty set when none).
    const std::set<std::string>& GetRequiredPorts() const;
    const std::set<std::string>& GetProvidedPorts() const;

    // Empty text when not found.
    std::string GetInstanceIdentifier(const std::string& instanceSpecifier) const;
    std::string GetInstanceIdentifierFromPortName(const std::string& portName) const;
    std::string GetPortNameFromInstanceIdentifier(const std::string& instanceId) const;
    // Add map[port name] = instance specifier (or instance identifier) for
    // every entry; later entries overwrite, other entries of map stay.
    void GetPortToInstanceSpecifierMap(std::map<std::string, std::string>& map) const;
    void GetPortToInstanceIdentifierMap(std::map<std::string, std::string>& map) const;

    // Port look-ups by instance identifier; a missing port gives an empty
    // text, 0, (0, 0), false or an empty map.
    std::string GetServiceId(const std::string& instanceId, bool provided) const;
    std::pair<std::uint32_t, std::uint32_t> GetServiceInterfaceVersion(const std::string& instanceId,
                                                                       bool provided) const;
    std::string GetBindingType(const std::string& instanceId, bool provided) const;
    std::uint32_t GetDomainId(const std::string& instanceId, bool provided) const;
    std::uint16_t GetGroupEventId(const std::string& instanceId, bool provided) const;
    std::uint16_t GetTotalEvents(const std::string& instanceId, bool provided) const;
    bool GetIsDataCommunication(const std::string& instanceId, bool provided) const;
    bool GetUseDDSQosConfiguration(const std::string& instanceId, bool provided) const;
    // Provided ports only.
    std::string GetDDS_DomainParticipantUserData(const std::string& instanceId) const;
    // Required ports only.
    std::string GetDDS_DomainParticipantUserDataPrefix(const std::string& instanceId) const;
    std::string GetDDS_PartitionQos(const std::string& instanceId, bool provided) const;
    // Provided ports only; missing: empty text, 0, true.
    FunctionQosPolicies GetFunctionQosPolicies(const std::string& instanceId) const;
    std::unordered_map<std::string, Function> GetFunctions(const std::string& instanceId, bool provided) const;
    std::string GetFunctionId(const std::string& instanceId, const std::string& functionName, bool provided) const;

    // Event look-ups; a missing port or event gives an empty text, 0, or
    // the QosPolicies (empty text, 0, true, 0.0 s, ConditionalSend).
    std::string GetTopicName(const std::string& instanceId, const std::string& eventName, bool provided) const;
    std::uint16_t GetEventId(const std::string& instanceId, const std::string& eventName, bool provided) const;
    QosPolicies GetQosPolicies(const std::string& instanceId, const std::string& eventName, bool provided) const;

    // Required ports, found by port name. Missing: kNoTimeoutSeconds.
    double GetEventTimeoutFromPort(const std::string& portName, const std::string& eventName) const;
    // Required ports, found by port name. Missing: 1.
    std::int32_t GetQueueCapacity(const std::string& portName, const std::string& eventName) const;
    // Required ports. Missing: kNoTimeoutMs.
    std::int64_t GetClientTimeout(const std::string& instanceId, const std::string& functionName) const;
    std::int64_t GetClientTimeoutFromPort(const std::string& portName, const std::string& functionName) const;

    std::unordered_map<std::string, Port> requiredPorts;
    std::unordered_map<std::string, Port> providedPorts;
    std::unordered_map<std::string, PortAndInstanceIdentifier> instanceSpecifiers;
    std::set<std::string> requiredPortNames;
    std::set<std::string> providedPortNames;

private:
    const Port* FindPort(const std::string& instanceId, bool provided) const;
    const Event* FindEvent(const std::string& instanceId, const std::string& eventName, bool provided) const;
    const Function* FindFunction(const std::string& instanceId, const std::string& functionName, bool provided) const;
};

}  // namespace vy::soa::manifest_utils
