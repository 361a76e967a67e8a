/*
 * Loads JSON lists of required and provided ports into a ServiceInstanceManifest and checks its
 * look-ups by instance id, port name and specifier. Many tests share one text, kManifest, whose
 * duplicates, wrong types and absent keys are the cases under test. The fixture writes a text to a
 * temporary file, loads it and returns what was printed. Where a look-up takes a bool, true
 * selects the provided ports and false the required ones. Separate tests cover the two timeout
 * steps, from text to seconds and from seconds to milliseconds.
 */
#include "vy/soa/manifest_utils/ServiceInstanceManifest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LoadCapture.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::manifest_utils {
namespace {

using test::CerrCapture;
using vy::testing::TempDir;
using vy::testing::writeFile;

// Stands for "no limit" in seconds: the result for "INF" and for texts that give no finite number.
constexpr double kMaxDouble = std::numeric_limits<double>::max();
// The same "no limit" in milliseconds; TimeoutToMs turns kMaxDouble into this value.
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();

// A radar application: one required DDS port, one required ROS2 port and a
// provided SOME/IP port, with the odd entries the reader must survive.
constexpr const char* kManifest = R"({
  "RequiredPorts": [
    {"Name": "RadarIn", "InstanceID": "1", "ServiceID": "0x10", "MajorVersion": 4294967297, "MinorVersion": 2,
     "InstanceSpecifier": "App/RadarIn", "DDS_DomainID": 7, "CommunicationMiddleware": "DDS",
     "UseDDS_QosConfiguration": true,
     "DDS_QosConfiguration": {"DDS_DomainParticipant_UserData": "ud", "DDS_DomainParticipant_UserDataPrefix": "pre",
                              "DDS_PartitionQos": "part"},
     "Data": [
       {"Name": "Objects", "DDS_TopicName": "rt/objects", "ROS2_TopicName": "ros/objects", "SOMEIP_EventID": 65537,
        "QOS": {"AliveTimeout": "2.5", "OverwriteOldestElement": false, "DataWritePolicy": "Invalidate",
                "QueueType": "LIFO", "QueueCapacity": 4}},
       {"Name": "Status"},
       {"Name": "Objects", "DDS_TopicName": "dropped"}
     ],
     "Functions": [
       {"Name": "Calibrate", "ID": "F1", "QOS": {"ClientTimeout": "0.0015"}},
       {"Name": "Reset", "ID": "F2"},
       {"Name": "Calibrate", "ID": "dropped"}
     ]},
    {"Name": "RadarCopy", "InstanceID": "1", "ServiceID": "dropped"},
    {"Name": "Lidar", "InstanceID": "2", "CommunicationMiddleware": "ROS2",
     "Data": [{"Name": "Points", "DDS_TopicName": "dds/points", "ROS2_TopicName": "ros/points",
               "QOS": {"QueueCapacity": -3, "OverwriteOldestElement": 0, "DataWritePolicy": "invalidate",
                       "AliveTimeout": "5s"}}]},
    {"Name": "Camera", "InstanceID": "3", "CommunicationMiddleware": "ros2", "UseDDS_QosConfiguration": "true",
     "Data": [{"Name": "Frames", "DDS_TopicName": "dds/frames", "ROS2_TopicName": "ros/frames",
               "QOS": {"QueueCapacity": 2.5}}]},
    "not an object"
  ],
  "ProvidedPorts": [
    {"Name": "TrackOut", "InstanceID": "1", "ServiceID": "0x20", "MajorVersion": 1, "SOMEIP_EventGroupID": 65538,
     "InstanceSpecifier": "App/RadarIn", "CommunicationMiddleware": "SOMEIP",
     "DDS_QosConfiguration": {"DDS_DomainParticipant_UserData": "pud", "DDS_DomainParticipant_UserDataPrefix": "ppre"},
     "FunctionQOS": {"QueueType": "LIFO", "QueueCapacity": 8, "OverwriteOldestElement": false},
     "Functions": [{"Name": "Query", "ID": "Q1"}]},
    {"Name": "Plain", "InstanceID": "9"}
  ],
  "Other": []
})";

// Each test gets its own manifest_, apart from the singleton, so no loaded ports carry over from
// one test to the next.
class ServiceInstanceManifestTest : public ::testing::Test {
protected:
    std::string Load(const std::string& content) {
        writeFile(path_, content);
        return test::LoadCapturingErrors(manifest_, path_);
    }

    TempDir dir_{"simanifest"};
    // Built from dir_, so it has to be declared after it.
    std::string path_ = dir_ / "ServiceInstanceManifest.json";
    ServiceInstanceManifest manifest_;
};

TEST_F(ServiceInstanceManifestTest, ReadsPortsWithTheirSettings) {
    ASSERT_EQ(Load(kManifest), "");
    // The id "1" occurs in both lists, as RadarIn and as TrackOut. The two lists must be kept
    // apart, with the flag as the only thing that tells them apart here.
    EXPECT_EQ(manifest_.GetServiceId("1", false), "0x10");
    EXPECT_EQ(manifest_.GetServiceId("1", true), "0x20");
    // 4294967297 is 2^32 + 1, so the major version becomes 1.
    EXPECT_EQ(manifest_.GetServiceInterfaceVersion("1", false), std::make_pair(1u, 2u));  // low 32 bits
    EXPECT_EQ(manifest_.GetBindingType("1", false), "DDS");
    EXPECT_EQ(manifest_.GetBindingType("1", true), "SOMEIP");
    EXPECT_EQ(manifest_.GetDomainId("1", false), 7u);
    // 65538 is 65536 + 2, which leaves 2.
    EXPECT_EQ(manifest_.GetGroupEventId("1", true), 2u);  // low 16 bits
    EXPECT_TRUE(manifest_.GetUseDDSQosConfiguration("1", false));
    EXPECT_FALSE(manifest_.GetUseDDSQosConfiguration("3", false));  // the string "true"
    // These two look-ups take no flag, and id "1" has both settings on both sides. The user data
    // comes from the provided port ("pud", not "ud"), the prefix from the required one ("pre", not
    // "ppre").
    EXPECT_EQ(manifest_.GetDDS_DomainParticipantUserData("1"), "pud");
    EXPECT_EQ(manifest_.GetDDS_DomainParticipantUserDataPrefix("1"), "pre");
    EXPECT_EQ(manifest_.GetDDS_PartitionQos("1", false), "part");
    EXPECT_EQ(manifest_.GetDDS_PartitionQos("1", true), "");
    // RadarIn has "Data" as well as "Functions" and counts as data communication; TrackOut has
    // only "Functions" and does not.
    EXPECT_TRUE(manifest_.GetIsDataCommunication("1", false));
    EXPECT_FALSE(manifest_.GetIsDataCommunication("1", true));

    const auto fqos = manifest_.GetFunctionQosPolicies("1");
    EXPECT_EQ(fqos.queueType, "LIFO");
    EXPECT_EQ(fqos.queueCapacity, 8);
    EXPECT_FALSE(fqos.overwriteOldestElement);
    // A known port without "FunctionQOS" gets FIFO, 16 and true. An unknown id gives an empty
    // queue type and 0 instead, as the test on missing entries shows.
    const auto plain = manifest_.GetFunctionQosPolicies("9");
    EXPECT_EQ(plain.queueType, "FIFO");
    EXPECT_EQ(plain.queueCapacity, 16);
    EXPECT_TRUE(plain.overwriteOldestElement);
}

TEST_F(ServiceInstanceManifestTest, ReadsEventsAndFunctions) {
    ASSERT_EQ(Load(kManifest), "");
    // The total counts the entries of "Data", including the repeated "Objects", while the events
    // map is keyed by name and keeps two.
    EXPECT_EQ(manifest_.GetTotalEvents("1", false), 3u);
    EXPECT_EQ(manifest_.requiredPorts.at("1").events.size(), 2u);
    EXPECT_EQ(manifest_.GetTopicName("1", "Objects", false), "rt/objects");  // first of the pair
    // 65537 is 65536 + 1, so the event id is 1.
    EXPECT_EQ(manifest_.GetEventId("1", "Objects", false), 1u);              // low 16 bits
    const auto qos = manifest_.GetQosPolicies("1", "Objects", false);
    EXPECT_EQ(qos.queueType, "LIFO");
    EXPECT_EQ(qos.queueCapacity, 4);
    EXPECT_FALSE(qos.overwriteOldestElement);
    EXPECT_EQ(qos.aliveTimeout, 2.5);
    EXPECT_EQ(qos.dataWritePolicy, com::DataWritePolicyEnum::Invalidate);

    const auto status = manifest_.GetQosPolicies("1", "Status", false);  // no "QOS"
    EXPECT_EQ(status.queueType, "FIFO");
    EXPECT_EQ(status.queueCapacity, 16);
    EXPECT_TRUE(status.overwriteOldestElement);
    EXPECT_EQ(status.aliveTimeout, kMaxDouble);
    EXPECT_EQ(status.dataWritePolicy, com::DataWritePolicyEnum::ConditionalSend);

    // Each bad value falls back on its own and does not spoil its neighbours. "invalidate" differs
    // from the accepted "Invalidate" in case, so the policy keeps its default.
    const auto points = manifest_.GetQosPolicies("2", "Points", false);
    EXPECT_EQ(points.queueCapacity, 16);         // -3
    EXPECT_TRUE(points.overwriteOldestElement);  // the number 0
    EXPECT_EQ(points.dataWritePolicy, com::DataWritePolicyEnum::ConditionalSend);
    EXPECT_EQ(points.aliveTimeout, 5.0);                            // "5s"
    // This look-up takes the port name "Camera", not its id "3". A fractional capacity is not
    // rounded but replaced by the default.
    EXPECT_EQ(manifest_.GetQueueCapacity("Camera", "Frames"), 16);  // 2.5

    const auto functions = manifest_.GetFunctions("1", false);
    // "Calibrate" is listed twice and counted once; the first entry's "F1" is kept below.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(manifest_.GetFunctionId("1", "Calibrate", false), "F1");
    EXPECT_EQ(manifest_.GetFunctionId("1", "Query", true), "Q1");
    // 0.0015 seconds are 1.5 milliseconds, cut to 1. A function without "QOS" has no limit.
    EXPECT_EQ(manifest_.GetClientTimeout("1", "Calibrate"), 1);
    EXPECT_EQ(manifest_.GetClientTimeout("1", "Reset"), kMaxMs);
    EXPECT_EQ(manifest_.GetClientTimeoutFromPort("RadarIn", "Calibrate"), 1);
    // Event timeouts stay in seconds as a double, unlike the client timeouts in whole
    // milliseconds.
    EXPECT_EQ(manifest_.GetEventTimeoutFromPort("RadarIn", "Objects"), 2.5);
    EXPECT_EQ(manifest_.GetQueueCapacity("RadarIn", "Objects"), 4);
}

// Only the exact text "ROS2" selects "ROS2_TopicName". The other values here, "DDS" and "ros2",
// select "DDS_TopicName", even though each of these events carries both keys.
TEST_F(ServiceInstanceManifestTest, TheMiddlewareChoosesTheTopicKey) {
    ASSERT_EQ(Load(kManifest), "");
    EXPECT_EQ(manifest_.GetTopicName("2", "Points", false), "ros/points");  // "ROS2"
    EXPECT_EQ(manifest_.GetTopicName("3", "Frames", false), "dds/frames");  // "ros2" is not ROS2
    EXPECT_EQ(manifest_.GetTopicName("1", "Objects", false), "rt/objects");
}

TEST_F(ServiceInstanceManifestTest, TheFirstPortOfAnIdentifierOrSpecifierWins) {
    ASSERT_EQ(Load(kManifest), "");
    // The name set also lists ports whose entry was dropped: RadarCopy repeats id "1", so it
    // appears here but adds no port. The plain string in the list is read as a port with an empty
    // name and id, which accounts for the "".
    EXPECT_EQ(manifest_.GetRequiredPorts(), (std::set<std::string>{"", "Camera", "Lidar", "RadarCopy", "RadarIn"}));
    EXPECT_EQ(manifest_.GetProvidedPorts(), (std::set<std::string>{"Plain", "TrackOut"}));
    EXPECT_EQ(manifest_.requiredPorts.size(), 4u);  // "1", "2", "3" and the non-object's ""
    EXPECT_EQ(manifest_.GetServiceId("1", false), "0x10");
    // "App/RadarIn" is named by RadarIn and TrackOut: RadarIn came first.
    EXPECT_EQ(manifest_.GetInstanceIdentifier("App/RadarIn"), "1");
    // Specifiers form one table for both directions, unlike the ids, so a provided port can lose
    // its specifier to a required one.
    EXPECT_EQ(manifest_.instanceSpecifiers.at("App/RadarIn").portName, "RadarIn");
    // Without a specifier the port's name is its specifier.
    EXPECT_EQ(manifest_.GetInstanceIdentifier("Lidar"), "2");
    EXPECT_EQ(manifest_.GetInstanceIdentifierFromPortName("Lidar"), "2");
    EXPECT_EQ(manifest_.GetPortNameFromInstanceIdentifier("2"), "Lidar");

    // Filled beforehand to show that the call adds to the caller's map and does not clear it.
    std::map<std::string, std::string> specifiers{{"Keep", "me"}};
    manifest_.GetPortToInstanceSpecifierMap(specifiers);
    EXPECT_EQ(specifiers.at("Keep"), "me");
    EXPECT_EQ(specifiers.at("RadarIn"), "App/RadarIn");
    // RadarCopy keeps a specifier entry under its own name although its port was dropped for the
    // repeated id.
    EXPECT_EQ(specifiers.at("RadarCopy"), "RadarCopy");
    EXPECT_EQ(specifiers.count("TrackOut"), 0u);  // its specifier entry was dropped
    std::map<std::string, std::string> ids;
    manifest_.GetPortToInstanceIdentifierMap(ids);
    // Lidar is a required port and Plain a provided one; a single map receives both.
    EXPECT_EQ(ids.at("Lidar"), "2");
    EXPECT_EQ(ids.at("Plain"), "9");
}

TEST_F(ServiceInstanceManifestTest, LookUpsOfMissingEntriesGiveTheirDefaultsAndAddNothing) {
    ASSERT_EQ(Load(kManifest), "");
    // Indexing a std::map with [] inserts a missing key, so a look-up written that way would grow
    // the map. The sizes are compared again after all the cases.
    const auto portsBefore = manifest_.requiredPorts.size();
    struct Case {
        const char* what;
        // The const reference restricts the cases to look-ups that can be called on a const
        // manifest.
        std::function<bool(const ServiceInstanceManifest&)> holds;
    };
    // Some cases use an existing id on the wrong side: "2" is only a required port, "9" only a
    // provided one, and "Query" is a function of the provided port "1". Missing entries do not
    // share the defaults of entries without settings: the queue capacity is 1 here, but 16 for a
    // known event without a usable value.
    const Case cases[] = {
        {"GetInstanceIdentifier", [](auto& m) { return m.GetInstanceIdentifier("none").empty(); }},
        {"GetInstanceIdentifierFromPortName",
         [](auto& m) { return m.GetInstanceIdentifierFromPortName("none").empty(); }},
        {"GetPortNameFromInstanceIdentifier",
         [](auto& m) { return m.GetPortNameFromInstanceIdentifier("none").empty(); }},
        {"GetServiceId", [](auto& m) { return m.GetServiceId("none", false).empty(); }},
        {"GetServiceInterfaceVersion",
         [](auto& m) { return m.GetServiceInterfaceVersion("none", true) == std::make_pair(0u, 0u); }},
        {"GetBindingType", [](auto& m) { return m.GetBindingType("none", false).empty(); }},
        {"GetDomainId", [](auto& m) { return m.GetDomainId("none", false) == 0; }},
        {"GetGroupEventId", [](auto& m) { return m.GetGroupEventId("none", true) == 0; }},
        {"GetTotalEvents", [](auto& m) { return m.GetTotalEvents("none", false) == 0; }},
        {"GetIsDataCommunication", [](auto& m) { return !m.GetIsDataCommunication("none", false); }},
        {"GetUseDDSQosConfiguration", [](auto& m) { return !m.GetUseDDSQosConfiguration("none", false); }},
        {"GetDDS_DomainParticipantUserData (required id)",
         [](auto& m) { return m.GetDDS_DomainParticipantUserData("2").empty(); }},
        {"GetDDS_DomainParticipantUserDataPrefix (provided id)",
         [](auto& m) { return m.GetDDS_DomainParticipantUserDataPrefix("9").empty(); }},
        {"GetDDS_PartitionQos", [](auto& m) { return m.GetDDS_PartitionQos("none", false).empty(); }},
        {"GetFunctionQosPolicies",
         [](auto& m) {
             // The capacity is 0 and the type empty, not the 16 and "FIFO" of a known port without
             // settings.
             const auto q = m.GetFunctionQosPolicies("none");
             return q.queueType.empty() && q.queueCapacity == 0 && q.overwriteOldestElement;
         }},
        {"GetFunctions", [](auto& m) { return m.GetFunctions("none", false).empty(); }},
        {"GetFunctionId (missing function)", [](auto& m) { return m.GetFunctionId("1", "none", false).empty(); }},
        {"GetTopicName (missing event)", [](auto& m) { return m.GetTopicName("1", "none", false).empty(); }},
        {"GetEventId (missing port)", [](auto& m) { return m.GetEventId("none", "Objects", false) == 0; }},
        {"GetQosPolicies (missing event)",
         [](auto& m) {
             // The alive timeout is 0.0 here, while a known event without "QOS" has kMaxDouble.
             const auto q = m.GetQosPolicies("1", "none", false);
             return q.queueType.empty() && q.queueCapacity == 0 && q.overwriteOldestElement && q.aliveTimeout == 0.0 &&
                    q.dataWritePolicy == com::DataWritePolicyEnum::ConditionalSend;
         }},
        {"GetEventTimeoutFromPort", [](auto& m) { return m.GetEventTimeoutFromPort("none", "x") == kMaxDouble; }},
        {"GetQueueCapacity", [](auto& m) { return m.GetQueueCapacity("none", "x") == 1; }},
        {"GetClientTimeout (missing function)", [](auto& m) { return m.GetClientTimeout("1", "none") == kMaxMs; }},
        {"GetClientTimeout (provided only)", [](auto& m) { return m.GetClientTimeout("1", "Query") == kMaxMs; }},
        {"GetClientTimeoutFromPort", [](auto& m) { return m.GetClientTimeoutFromPort("none", "x") == kMaxMs; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.holds(manifest_));
    }
    EXPECT_EQ(manifest_.requiredPorts.size(), portsBefore);
    EXPECT_EQ(manifest_.requiredPorts.at("1").events.size(), 2u);
    EXPECT_EQ(manifest_.requiredPorts.at("1").functions.size(), 2u);
}

// The old content is dropped whether or not the new file can be read, so a failed load leaves no
// ports behind. A root that is an array is reported with the same line as text that does not
// parse.
TEST_F(ServiceInstanceManifestTest, FilesThatDoNotLoadLeaveTheManifestEmpty) {
    const char* kLine = "ServiceInstanceManifest::LoadManifest: failed to parse PATH\n";
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"not JSON", "{\"RequiredPorts\": ["},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"root is an array", "[{\"Name\": \"x\"}]"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A full manifest is loaded before each bad file; otherwise the later rows would start
        // empty and could not show that anything was cleared.
        ASSERT_EQ(Load(kManifest), "");
        EXPECT_EQ(Load(c.content), kLine);
        EXPECT_TRUE(manifest_.GetRequiredPorts().empty());
        EXPECT_TRUE(manifest_.instanceSpecifiers.empty());
        EXPECT_EQ(manifest_.GetServiceId("1", false), "");
    }
    // Captured directly, so the message holds the real path and not PATH. A missing file gives the
    // same message as an unreadable text.
    CerrCapture capture;
    manifest_.LoadManifest(dir_ / "missing.json");
    EXPECT_EQ(capture.text(), "ServiceInstanceManifest::LoadManifest: failed to parse " + dir_ / "missing.json" + "\n");
}

// A port list that is an object yields no ports. Inside a valid port the wrong sections are
// skipped one by one and the port itself stays, so id "5" can still be looked up and has the
// default capacity of 16.
TEST_F(ServiceInstanceManifestTest, SectionsOfTheWrongTypeContributeNothing) {
    EXPECT_EQ(Load(R"({"RequiredPorts": {"Name": "x"}, "ProvidedPorts": [{"Name": "P", "InstanceID": "5",
        "Data": {"Name": "e"}, "Functions": "f", "QOS": 1, "FunctionQOS": []}]})"),
              "");
    EXPECT_TRUE(manifest_.GetRequiredPorts().empty());
    EXPECT_EQ(manifest_.GetTotalEvents("5", true), 0u);
    EXPECT_TRUE(manifest_.GetFunctions("5", true).empty());
    EXPECT_EQ(manifest_.GetFunctionQosPolicies("5").queueCapacity, 16);
}

// Both a failing and a succeeding load must work without one stack frame per level, including when
// the nested values are freed.
TEST_F(ServiceInstanceManifestTest, DeeplyNestedFilesDoNotExhaustTheStack) {
    const std::size_t depth = 1000000;
    EXPECT_EQ(Load(std::string(depth, '[')), "ServiceInstanceManifest::LoadManifest: failed to parse PATH\n");
    // The outermost bracket is the port list itself and the next one its single element. That
    // element is an array and not an object, so it is read as one port with an empty name.
    EXPECT_EQ(Load("{\"RequiredPorts\": " + std::string(depth, '[') + std::string(depth, ']') + "}"), "");
    EXPECT_EQ(manifest_.GetRequiredPorts(), std::set<std::string>{""});
}

// The second text reuses id "1", but for a provided port, so a leftover required port "1" would
// still answer "0x10". The single specifier left is "New", taken from the port's name.
TEST_F(ServiceInstanceManifestTest, ASecondLoadReplacesTheFirst) {
    ASSERT_EQ(Load(kManifest), "");
    ASSERT_EQ(Load(R"({"ProvidedPorts": [{"Name": "New", "InstanceID": "1", "ServiceID": "0x99"}]})"), "");
    EXPECT_TRUE(manifest_.GetRequiredPorts().empty());
    EXPECT_EQ(manifest_.GetProvidedPorts(), std::set<std::string>{"New"});
    EXPECT_EQ(manifest_.GetServiceId("1", true), "0x99");
    EXPECT_EQ(manifest_.GetServiceId("1", false), "");
    EXPECT_EQ(manifest_.GetInstanceIdentifier("App/RadarIn"), "");
    EXPECT_EQ(manifest_.instanceSpecifiers.size(), 1u);
}

// The fixture's object is a separate one, so the loads in the other tests do not alter the shared
// instance.
TEST_F(ServiceInstanceManifestTest, TheSingletonIsOneInstance) {
    EXPECT_EQ(&ServiceInstanceManifest::GetInstance(), &ServiceInstanceManifest::GetInstance());
    EXPECT_NE(&ServiceInstanceManifest::GetInstance(), &manifest_);
}

// The number is read as std::stod does: leading blanks are skipped and trailing text is ignored,
// so "5s" gives 5. "inf" and "nan" are accepted by std::stod but are not finite, so they become
// kMaxDouble without a message, and so does "-inf". A finite negative such as -1 is kept.
TEST(ServiceInstanceTimeout, TimeoutTextsInSeconds) {
    // The word "stod" after "Error:" is the exception's own what() text, whose wording belongs to
    // the standard library in use.
    const std::string kInvalid = "Invalid timeout value: abc. Using default max timeout. Error: stod\n\n";
    const struct {
        const char* text;
        double seconds;
        std::string err;
    } cases[] = {
        {"INF", kMaxDouble, ""},
        {"2.5", 2.5, ""},
        {"5s", 5.0, ""},
        {"  0.0015", 0.0015, ""},
        {"-1", -1.0, ""},
        {"abc", kMaxDouble, kInvalid},
        {"", kMaxDouble, "Invalid timeout value: . Using default max timeout. Error: stod\n\n"},
        {"1e400", kMaxDouble, "Timeout value out of range: 1e400. Using default max timeout. Error: stod\n\n"},
        {"inf", kMaxDouble, ""},
        {"Infinity", kMaxDouble, ""},
        {"-inf", kMaxDouble, ""},
        {"nan", kMaxDouble, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CerrCapture capture;
        // Comparing doubles for equality is sound here, since the text and the literal round to
        // the same nearest value.
        EXPECT_EQ(ParseTimeout(c.text), c.seconds);
        EXPECT_EQ(capture.text(), c.err);
    }
}

// Truncation goes toward zero: 1.5 becomes 1 and -1.5 becomes -1. 9223372036854775.808 seconds are
// 2^63 milliseconds, one more than the type can hold, while 9.2e15 seconds still fit. A value too
// far below zero also becomes kMaxMs, not the smallest integer. kMaxMs has no exact double and
// rounds up to 2^63, so a range check in double must reject equality as well.
TEST(ServiceInstanceTimeout, MillisecondsAreTruncatedAndNeverOverflow) {
    const struct {
        double seconds;
        std::int64_t ms;
    } cases[] = {
        {0.0015, 1},
        {2.5, 2500},
        {-0.0015, -1},
        {0.0, 0},
        {kMaxDouble, kMaxMs},
        // Finite but past the 64-bit range of milliseconds: no limit, not an
        // undefined conversion.
        {1e300, kMaxMs},
        {9223372036854775.808, kMaxMs},
        {-1e300, kMaxMs},
        {std::nan(""), kMaxMs},
        {9.2e15, 9200000000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(TimeoutToMs(c.seconds), c.ms);
    }
}

// Follows timeout texts from the file to the look-up. "INF" and "nan" already mean no limit in
// seconds, whereas "1e300" is a finite number of seconds that only exceeds the range as
// milliseconds. "3" gives 3 * 1000 = 3000.
TEST_F(ServiceInstanceManifestTest, ClientTimeoutTextsBecomeMilliseconds) {
    ASSERT_EQ(Load(R"({"RequiredPorts": [{"Name": "P", "InstanceID": "1", "Functions": [
        {"Name": "a", "QOS": {"ClientTimeout": "INF"}}, {"Name": "b", "QOS": {"ClientTimeout": "1e300"}},
        {"Name": "c", "QOS": {"ClientTimeout": "nan"}}, {"Name": "d", "QOS": {"ClientTimeout": "3"}}]}]})"),
              "");
    EXPECT_EQ(manifest_.GetClientTimeout("1", "a"), kMaxMs);
    EXPECT_EQ(manifest_.GetClientTimeout("1", "b"), kMaxMs);
    EXPECT_EQ(manifest_.GetClientTimeout("1", "c"), kMaxMs);
    EXPECT_EQ(manifest_.GetClientTimeout("1", "d"), 3000);
}

}  // namespace
}  // namespace vy::soa::manifest_utils
