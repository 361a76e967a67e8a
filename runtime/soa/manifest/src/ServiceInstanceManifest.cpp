/*
 * Turns a service-instance manifest into look-up tables and answers queries from them. A load
 * clears the tables, parses the file and runs the same section loader over the required and then
 * the provided ports; both fill one shared specifier table, while ports and names are kept per
 * section. Ports are keyed by instance identifier, so queries by port name first resolve the name
 * through the specifier table and then follow the identifier path. Nothing here locks, so a load
 * must not overlap with look-ups on the same object.
 */
#include "vy/soa/manifest_utils/ServiceInstanceManifest.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "JsonFile.h"

namespace vy::soa::manifest_utils {

namespace {

constexpr const char* kDefaultQueueType = "FIFO";
// Used when a port or event was read but names no capacity; the 0 in the policy structs is what a
// look-up returns when the port or event itself is missing.
constexpr std::uint64_t kDefaultQueueCapacity = 16;
// 2^63: the first value past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// The cast keeps the low 32 bits, so 4294967297 in the file is stored as 1.
std::uint32_t Count32(const rapidjson::Value& v, const char* key, std::uint64_t fallback) {
    return static_cast<std::uint32_t>(json::Count(v, key, fallback));
}

// The cast keeps the low 16 bits, so 65537 is stored as 1.
std::uint16_t Count16(const rapidjson::Value& v, const char* key, std::uint64_t fallback) {
    return static_cast<std::uint16_t>(json::Count(v, key, fallback));
}

// An absent or non-object member reads as an empty object: every key takes
// its default.
const rapidjson::Value& ObjectOrEmpty(const rapidjson::Value& v, const char* key) {
    // Static, so that the returned reference outlives the call; it is const and shared by all
    // callers.
    static const rapidjson::Value empty(rapidjson::kObjectType);
    const rapidjson::Value* m = json::ObjectMember(v, key);
    return m ? *m : empty;
}

// Only a JSON string counts: "5" gives 5 seconds, but the bare number 5 is of the wrong type and
// reads as no limit.
double Timeout(const rapidjson::Value& v, const char* key) { return ParseTimeout(json::Text(v, key, "INF")); }

// Just the exact text "Invalidate" selects that policy; any other text, like a missing key, gives
// ConditionalSend.
com::DataWritePolicyEnum WritePolicy(const rapidjson::Value& v) {
    return json::Text(v, "DataWritePolicy", "ConditionalSend") == "Invalidate"
               ? com::DataWritePolicyEnum::Invalidate
               : com::DataWritePolicyEnum::ConditionalSend;
}

// An array element that is not an object does not fail here: each look-up in it misses, and the
// event gets the defaults throughout.
Event BuildEvent(const rapidjson::Value& entry, const char* topicKey) {
    Event event;
    const rapidjson::Value& qos = ObjectOrEmpty(entry, "QOS");
    event.qos.aliveTimeout = Timeout(qos, "AliveTimeout");
    event.qos.overwriteOldestElement = json::FalseOnlyWhenFalse(qos, "OverwriteOldestElement");
    event.qos.dataWritePolicy = WritePolicy(qos);
    event.qos.queueType = json::Text(qos, "QueueType", kDefaultQueueType);
    event.qos.queueCapacity = static_cast<std::int32_t>(Count32(qos, "QueueCapacity", kDefaultQueueCapacity));
    event.eventId = Count16(entry, "SOMEIP_EventID", 0);
    event.topicName = json::Text(entry, topicKey, "");
    return event;
}

Function BuildFunction(const rapidjson::Value& entry) {
    Function function;
    // The text passes through seconds to milliseconds: "1.5" becomes 1500, and a missing key
    // becomes "INF" and so kNoTimeoutMs.
    function.clientTimeoutMs = TimeoutToMs(Timeout(ObjectOrEmpty(entry, "QOS"), "ClientTimeout"));
    function.functionId = json::Text(entry, "ID", "");
    return function;
}

void ReadEvents(const rapidjson::Value& entry, const char* topicKey, Port& port) {
    const rapidjson::Value* data = json::ArrayMember(entry, "Data");
    if (!data) return;
    // Counts the array elements, not the stored events: elements named A, A and B give a total of
    // 3 but only two entries in the map.
    port.totalEvents = static_cast<std::uint16_t>(data->Size());
    for (const auto& e : data->GetArray()) {
        Event event = BuildEvent(e, topicKey);
        // emplace keeps the entry already there, which is what makes the first event of a name
        // win. Elements without a name share the empty key, so only the first of them is stored.
        port.events.emplace(json::Text(e, "Name", ""), std::move(event));
    }
}

void ReadFunctions(const rapidjson::Value& entry, Port& port) {
    const rapidjson::Value* functions = json::ArrayMember(entry, "Functions");
    if (!functions) return;
    for (const auto& f : functions->GetArray()) {
        Function function = BuildFunction(f);
        // As with events, a repeated name keeps the first function and drops the later one.
        port.functions.emplace(json::Text(f, "Name", ""), std::move(function));
    }
}

// The values the section loader read before the port itself.
struct PortHead {
    std::uint32_t domainId = 0;
    std::string serviceId;
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint16_t eventGroupId = 0;
};

Port BuildPort(const rapidjson::Value& entry, PortHead head) {
    Port port;
    port.domainId = head.domainId;
    port.serviceId = std::move(head.serviceId);
    port.majorVersion = head.majorVersion;
    port.minorVersion = head.minorVersion;
    port.eventGroupId = head.eventGroupId;
    port.communicationMiddleware = json::Text(entry, "CommunicationMiddleware", "");
    const rapidjson::Value* useQos = json::Member(entry, "UseDDS_QosConfiguration");
    // Only the literal true switches this on, so an absent key means false. The overwrite flags
    // work the other way round: there an absent key means true.
    port.useDdsQosConfiguration = useQos && useQos->IsTrue();
    const rapidjson::Value& dds = ObjectOrEmpty(entry, "DDS_QosConfiguration");
    port.participantUserData = json::Text(dds, "DDS_DomainParticipant_UserData", "");
    port.participantUserDataPrefix = json::Text(dds, "DDS_DomainParticipant_UserDataPrefix", "");
    port.partitionQos = json::Text(dds, "DDS_PartitionQos", "");
    // The middleware must have been read by now, since it decides which key holds the topic name
    // for all events of the port. Any text other than exactly "ROS2" selects the DDS key.
    const char* topicKey = port.communicationMiddleware == "ROS2" ? "ROS2_TopicName" : "DDS_TopicName";
    const rapidjson::Value& fqos = ObjectOrEmpty(entry, "FunctionQOS");
    port.functionQos.queueType = json::Text(fqos, "QueueType", kDefaultQueueType);
    port.functionQos.queueCapacity = static_cast<std::int32_t>(Count32(fqos, "QueueCapacity", kDefaultQueueCapacity));
    port.functionQos.overwriteOldestElement = json::FalseOnlyWhenFalse(fqos, "OverwriteOldestElement");
    ReadEvents(entry, topicKey, port);
    ReadFunctions(entry, port);
    return port;
}

using SpecifierTable = std::unordered_map<std::string, PortAndInstanceIdentifier>;

// Both sections pass the same specifier table but their own ports and names, so one identifier may
// exist once as a required and once as a provided port.
void LoadPorts(const rapidjson::Value& root, const char* section, std::unordered_map<std::string, Port>& ports,
               std::set<std::string>& names, SpecifierTable& instanceSpecifiers) {
    const rapidjson::Value* entries = json::ArrayMember(root, section);
    if (!entries) return;
    for (const auto& entry : entries->GetArray()) {
        const std::string name = json::Text(entry, "Name", "");
        const std::string instanceId = json::Text(entry, "InstanceID", "");
        PortHead head;
        head.serviceId = json::Text(entry, "ServiceID", "");
        head.majorVersion = Count32(entry, "MajorVersion", 0);
        head.minorVersion = Count32(entry, "MinorVersion", 0);
        // The port name stands in when the specifier is missing or not a string; a specifier given
        // as an empty string stays empty.
        const std::string specifier = json::Text(entry, "InstanceSpecifier", name);
        names.insert(name);
        // Name and specifier are recorded before the duplicate test below. If ports P1 and P2 both
        // have identifier "7", both names are listed and both specifiers lead to "7", but the
        // settings stored under "7" are those of P1.
        instanceSpecifiers.emplace(specifier, PortAndInstanceIdentifier{name, instanceId});
        head.eventGroupId = Count16(entry, "SOMEIP_EventGroupID", 0);
        head.domainId = Count32(entry, "DDS_DomainID", 0);
        // Skips the work of building a port that emplace would drop anyway. Entries without an
        // identifier share the empty key, so the first of them is kept.
        if (ports.count(instanceId)) continue;
        ports.emplace(instanceId, BuildPort(entry, std::move(head)));
    }
}

// Uses find because operator[] would add the missing key. The pointer refers into the table and is
// valid only until that element is removed, for example by Clear.
template <class Map>
const typename Map::mapped_type* Find(const Map& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

double ParseTimeout(const std::string& text) {
    if (text == "INF") return kNoTimeoutSeconds;
    double value = 0.0;
    try {
        // Reads "2.5s" as 2.5, while "abc" and "1e999" end in the two handlers below. A negative
        // number is accepted: "-1" gives -1.0.
        value = std::stod(text);
    } catch (const std::invalid_argument& e) {
        std::cerr << "Invalid timeout value: " << text << ". Using default max timeout. Error: " << e.what() << "\n\n"
                  << std::flush;
        return kNoTimeoutSeconds;
    } catch (const std::out_of_range& e) {
        std::cerr << "Timeout value out of range: " << text << ". Using default max timeout. Error: " << e.what()
                  << "\n\n"
                  << std::flush;
        return kNoTimeoutSeconds;
    }
    // "inf" and "nan" convert without an error but name no usable limit.
    return std::isfinite(value) ? value : kNoTimeoutSeconds;
}

std::int64_t TimeoutToMs(double seconds) {
    // An exact comparison works because the constant is handed on unchanged and never calculated.
    if (seconds == kNoTimeoutSeconds) return kNoTimeoutMs;
    // Truncation drops the fraction on either side of zero: 2.7505 s gives 2750 ms, and -0.0015 s
    // gives -1 ms.
    const double ms = std::trunc(seconds * 1000.0);
    // Converting a double outside the int64 range is undefined: such a
    // timeout means no limit.
    if (!(ms >= -kTwoTo63 && ms < kTwoTo63)) return kNoTimeoutMs;
    // The value fits by now: the test admits -2^63, excludes 2^63, and is written as a negation so
    // that a NaN, which fails every comparison, is turned away too.
    return static_cast<std::int64_t>(ms);
}

void ServiceInstanceManifest::LoadManifest(const std::string& path) {
    Manifest& self = *this;
    self.Clear();
    // A file that does not open reaches the parser as empty input.
    std::ifstream in(path, std::ios::binary);
    rapidjson::Document document;
    json::ParseStream(in, document);
    if (document.HasParseError() || !document.IsObject()) {
        std::cerr << "ServiceInstanceManifest::LoadManifest: failed to parse " << path << std::endl;
        return;
    }
    // Required ports go first, so when a provided port uses the same specifier, the required one
    // keeps it.
    LoadPorts(document, "RequiredPorts", requiredPorts, requiredPortNames, instanceSpecifiers);
    LoadPorts(document, "ProvidedPorts", providedPorts, providedPortNames, instanceSpecifiers);
}

// The tables refer to each other by name and identifier, so they are emptied together; clearing
// only some would leave specifiers that lead to no port.
void ServiceInstanceManifest::Clear() {
    requiredPorts.clear();
    providedPorts.clear();
    instanceSpecifiers.clear();
    requiredPortNames.clear();
    providedPortNames.clear();
}

// The caller gets the live set, not a copy: a later load or Clear changes what the reference
// shows.
const std::set<std::string>& ServiceInstanceManifest::GetRequiredPorts() const { return requiredPortNames; }

const std::set<std::string>& ServiceInstanceManifest::GetProvidedPorts() const { return providedPortNames; }

std::string ServiceInstanceManifest::GetInstanceIdentifier(const std::string& instanceSpecifier) const {
    const auto* entry = Find(instanceSpecifiers, instanceSpecifier);
    // An entry whose identifier is empty looks the same to the caller as an unknown specifier.
    return entry ? entry->instanceIdentifier : std::string();
}

// Walks the whole table, since it is keyed by specifier and not by port name. The table holds both
// sections and has no fixed order, so if several entries share a port name, which one is found is
// unspecified.
std::string ServiceInstanceManifest::GetInstanceIdentifierFromPortName(const std::string& portName) const {
    for (const auto& [specifier, entry] : instanceSpecifiers) {
        if (entry.portName == portName) return entry.instanceIdentifier;
    }
    return {};
}

// The same walk in the other direction: when several ports share an identifier, any one of their
// names may come back.
std::string ServiceInstanceManifest::GetPortNameFromInstanceIdentifier(const std::string& instanceId) const {
    for (const auto& [specifier, entry] : instanceSpecifiers) {
        if (entry.instanceIdentifier == instanceId) return entry.portName;
    }
    return {};
}

void ServiceInstanceManifest::GetPortToInstanceSpecifierMap(std::map<std::string, std::string>& map) const {
    // A port with several specifiers ends up with the one visited last, and the visiting order of
    // the hash table is unspecified.
    for (const auto& [specifier, entry] : instanceSpecifiers) map[entry.portName] = specifier;
}

void ServiceInstanceManifest::GetPortToInstanceIdentifierMap(std::map<std::string, std::string>& map) const {
    for (const auto& [specifier, entry] : instanceSpecifiers) map[entry.portName] = entry.instanceIdentifier;
}

// Look-ups by identifier all come through here, so a null result is their one sign of a missing
// port. The pointer must not be kept across a load or Clear.
const Port* ServiceInstanceManifest::FindPort(const std::string& instanceId, bool provided) const {
    return Find(provided ? providedPorts : requiredPorts, instanceId);
}

// A missing port and a missing event both give null, so the callers need only one test for their
// default.
const Event* ServiceInstanceManifest::FindEvent(const std::string& instanceId, const std::string& eventName,
                                                bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? Find(port->events, eventName) : nullptr;
}

const Function* ServiceInstanceManifest::FindFunction(const std::string& instanceId, const std::string& functionName,
                                                      bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? Find(port->functions, functionName) : nullptr;
}

std::string ServiceInstanceManifest::GetServiceId(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->serviceId : std::string();
}

std::pair<std::uint32_t, std::uint32_t> ServiceInstanceManifest::GetServiceInterfaceVersion(
    const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    // The 0u literals give both branches the same pair type, which the conditional operator needs.
    return port ? std::make_pair(port->majorVersion, port->minorVersion) : std::make_pair(0u, 0u);
}

std::string ServiceInstanceManifest::GetBindingType(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->communicationMiddleware : std::string();
}

std::uint32_t ServiceInstanceManifest::GetDomainId(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->domainId : 0;
}

std::uint16_t ServiceInstanceManifest::GetGroupEventId(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->eventGroupId : 0;
}

std::uint16_t ServiceInstanceManifest::GetTotalEvents(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->totalEvents : 0;
}

bool ServiceInstanceManifest::GetIsDataCommunication(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    // Judged by the stored events, so a port without a "Data" array, or with an empty one, gives
    // false.
    return port && !port->events.empty();
}

bool ServiceInstanceManifest::GetUseDDSQosConfiguration(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port && port->useDdsQosConfiguration;
}

std::string ServiceInstanceManifest::GetDDS_DomainParticipantUserData(const std::string& instanceId) const {
    const Port* port = FindPort(instanceId, true);
    return port ? port->participantUserData : std::string();
}

std::string ServiceInstanceManifest::GetDDS_DomainParticipantUserDataPrefix(const std::string& instanceId) const {
    const Port* port = FindPort(instanceId, false);
    return port ? port->participantUserDataPrefix : std::string();
}

std::string ServiceInstanceManifest::GetDDS_PartitionQos(const std::string& instanceId, bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->partitionQos : std::string();
}

FunctionQosPolicies ServiceInstanceManifest::GetFunctionQosPolicies(const std::string& instanceId) const {
    const Port* port = FindPort(instanceId, true);
    // A missing port gives capacity 0 and an empty queue type, whereas a port that merely lacks
    // "FunctionQOS" gives 16 and "FIFO".
    return port ? port->functionQos : FunctionQosPolicies{};
}

// Returns a copy of the table, so the result stays usable after a reload; for a single function,
// GetFunctionId avoids that copy.
std::unordered_map<std::string, Function> ServiceInstanceManifest::GetFunctions(const std::string& instanceId,
                                                                                bool provided) const {
    const Port* port = FindPort(instanceId, provided);
    return port ? port->functions : std::unordered_map<std::string, Function>{};
}

std::string ServiceInstanceManifest::GetFunctionId(const std::string& instanceId, const std::string& functionName,
                                                   bool provided) const {
    const Function* function = FindFunction(instanceId, functionName, provided);
    return function ? function->functionId : std::string();
}

std::string ServiceInstanceManifest::GetTopicName(const std::string& instanceId, const std::string& eventName,
                                                  bool provided) const {
    const Event* event = FindEvent(instanceId, eventName, provided);
    return event ? event->topicName : std::string();
}

std::uint16_t ServiceInstanceManifest::GetEventId(const std::string& instanceId, const std::string& eventName,
                                                  bool provided) const {
    const Event* event = FindEvent(instanceId, eventName, provided);
    return event ? event->eventId : 0;
}

QosPolicies ServiceInstanceManifest::GetQosPolicies(const std::string& instanceId, const std::string& eventName,
                                                    bool provided) const {
    const Event* event = FindEvent(instanceId, eventName, provided);
    // The alive timeout tells the cases apart: 0.0 for a missing event, kNoTimeoutSeconds for an
    // event that sets none.
    return event ? event->qos : QosPolicies{};
}

double ServiceInstanceManifest::GetEventTimeoutFromPort(const std::string& portName,
                                                        const std::string& eventName) const {
    // The port name is resolved to an identifier first, and that identifier is then looked up
    // among the required ports only.
    const Event* event = FindEvent(GetInstanceIdentifierFromPortName(portName), eventName, false);
    if (!event) return kNoTimeoutSeconds;
    // A timeout of exactly 2^63 ns is the no-limit value of a nanosecond clock.
    if (event->qos.aliveTimeout * 1e9 == kTwoTo63) return kNoTimeoutSeconds;
    // kNoTimeoutSeconds also leaves here: multiplied by 1e9 it becomes infinity, which does not
    // equal 2^63, so it is returned as it is.
    return event->qos.aliveTimeout;
}

std::int32_t ServiceInstanceManifest::GetQueueCapacity(const std::string& portName,
                                                       const std::string& eventName) const {
    const Event* event = FindEvent(GetInstanceIdentifierFromPortName(portName), eventName, false);
    // The 1 stands for a missing event only; an event found without a "QueueCapacity" has 16.
    return event ? event->qos.queueCapacity : 1;
}

std::int64_t ServiceInstanceManifest::GetClientTimeout(const std::string& instanceId,
                                                       const std::string& functionName) const {
    const Function* function = FindFunction(instanceId, functionName, false);
    // No limit is the answer both for an unknown function and for a known one without a
    // "ClientTimeout", so the caller cannot tell them apart.
    return function ? function->clientTimeoutMs : kNoTimeoutMs;
}

std::int64_t ServiceInstanceManifest::GetClientTimeoutFromPort(const std::string& portName,
                                                               const std::string& functionName) const {
    return GetClientTimeout(GetInstanceIdentifierFromPortName(portName), functionName);
}

}  // namespace vy::soa::manifest_utils
