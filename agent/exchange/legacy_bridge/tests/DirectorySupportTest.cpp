// The directory handler against a scripted directory offering the two calls
// it makes, and its records byte for byte against python3-avro.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <cstdlib>
#include <map>
#include <sstream>
#include <memory>

#include "LegacyTestSupport.h"
#include "agent/core/transport/LocalTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "agent/legacyclientsupport/DirectorySupport.h"
#include "vy/testing/Gate.h"
#include "vy/testing/Process.h"

namespace agent::legacyclientsupport::test {
namespace {

namespace codec = directoryinterfaces::serialisation;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;
using core::transport::Message;
using core::transport::MessageView;

// The generator is static so that it is set up once and later calls only draw from it.
boost::uuids::uuid fresh() {
    static boost::uuids::random_generator generate;
    return generate();
}

// A directory at the well-known address answering findServiceInstances and
// lookupServiceInstance from a table; an instance missing from the table
// looks up as the empty stub, as one deregistered in between does.
class ScriptedDirectory {
public:
    // Registers three handlers. A client first asks the well-known address for the directory's own
    // stub, which names the addresses of the two calls, and then sends its requests to those. The
    // handlers capture this, so the object must stay in place until the destructor has taken them
    // off.
    explicit ScriptedDirectory(core::transport::Transport& transport) : transport_(transport) {
        const auto self = fresh();
        // Both addresses are set before the first handler is registered, because that handler puts
        // them into its answer.
        find_ = transport.makeAddress(self, 1);
        lookup_ = transport.makeAddress(self, 2);
        transport.registerHandler(
            core::transport::getWellKnowAddressFor(core::transport::WellKnownName::Directory), [this](MessageView) {
                ServiceReference me("directory", core::transport::wellKnownDirectoryUUID(), fresh());
                return codec::lookup::SerialiseResponse(
                    0, ServiceStub(me, APIVersion(1, 0),
                                   {{"findServiceInstances", find_}, {"lookupServiceInstance", lookup_}}, {}));
            });
        transport.registerHandler(find_, [this](MessageView v) {
            // With a gate set, the call is held here before it reads the request, which to the
            // client looks like a directory that does not answer.
            if (gate) gate->pass();
            int status = 0;
            auto [name] = codec::findinstances::DeserialiseRequest(status, v);
            // operator[] adds an empty list for a name not in the table, so an unknown name is
            // answered with status 0 and no instances rather than an error.
            return codec::findinstances::SerialiseResponse(0, names[name]);
        });
        transport.registerHandler(lookup_, [this](MessageView v) {
            int status = 0;
            auto [instance, version] = codec::lookup::DeserialiseRequest(status, v);
            // Noted before the table is searched, so a lookup that finds nothing records its
            // version too. Only the latest one is kept.
            askedVersion = version;
            auto it = live.find(instance);
            return codec::lookup::SerialiseResponse(0, it == live.end() ? ServiceStub() : it->second);
        });
    }
    // The handlers use this object's tables, so they are taken off before the tables go.
    ~ScriptedDirectory() {
        transport_.unregisterHandler(find_);
        transport_.unregisterHandler(lookup_);
        transport_.unregisterHandler(core::transport::getWellKnowAddressFor(core::transport::WellKnownName::Directory));
    }

    // Instances by service name, kept apart from live on purpose: an id listed here but absent
    // there plays an instance that vanished between the two calls.
    std::map<std::string, std::vector<boost::uuids::uuid>> names;
    std::map<boost::uuids::uuid, ServiceStub> live;
    APIVersion askedVersion;
    // Null lets findServiceInstances answer at once. The gate belongs to the test and must outlive
    // the handlers.
    vy::testing::Gate* gate = nullptr;

private:
    core::transport::Transport& transport_;
    core::transport::Address find_, lookup_;
};

// Runs the handler under test against the scripted directory in one process. Members are built in
// the order declared and destroyed in reverse, and each of the later ones is given earlier ones:
// the transport takes the pool, the directory the transport, the client the context, the handler
// the client. Moving a member can hand out a reference to something not yet built.
class DirectorySupportTest : public ::testing::Test {
protected:
    // Calls the handler directly instead of through a broker, so an exception it throws reaches
    // the test itself. The result is the encoded reply, which the caller still has to decode.
    Message ask(const Bytes& payload) { return support_.handleRequest(Message(payload), false, {}); }

    foundation::concurrent::threadpool::ThreadPool pool_{4, 0};
    boost::uuids::uuid node_ = fresh();
    core::transport::LocalTransport transport_{pool_, node_};
    // Outlives the directory, whose handlers may still be inside it.
    vy::testing::Gate gate_;
    ScriptedDirectory directory_{transport_};
    core::serviceutils::Context context_{node_, fresh(), pool_, &transport_, [] { return fresh(); }};
    // The 300 ms limit is what ends the call in the time-out test, so raising it lengthens that
    // test and has to stay well under its five second bound.
    directory::DirectoryServiceClient client_{context_, std::chrono::milliseconds(300)};
    DirectorySupport support_{&client_};
};

// The name lookup yields two ids but only one has a stub. The handler has to drop the empty stub
// it gets for the other and still answer with the instance that is left, not fail the whole
// request.
TEST_F(DirectorySupportTest, AnInstanceGoneBetweenTheTwoCallsIsLeftOut) {
    auto kept = fresh(), gone = fresh();
    ServiceReference reference("storage", kept, fresh(), 0x1234, 0x77);
    // The missing instance comes first, so a handler that stopped at the first empty stub would
    // return nothing and be caught.
    directory_.names["storage"] = {gone, kept};
    directory_.live[kept] = ServiceStub(reference, APIVersion(1, 0), {}, {});
    auto reply = ask(lookupRequest({{3, "storage"}}));
    auto response = decoded<res::DirectoryServiceResponse>(reply.data(), reply.size());
    ASSERT_EQ(response.responses.size(), 1u);
    const auto& found = response.responses[0].get_ServiceNameLookupResponse();
    EXPECT_EQ(found.requestId, 3);
    ASSERT_EQ(found.instances.size(), 1u);
    EXPECT_EQ(found.instances[0].name, "storage");
    EXPECT_EQ(found.instances[0].instanceUuid, bytesOf(kept));
    // The legacy record's second uuid carries the node id of the reference, not another instance
    // id.
    EXPECT_EQ(found.instances[0].secondUuid, bytesOf(reference.getNodeID()));
    // 0x1234 and 0x77 are the last two arguments of the reference above. They differ, so swapping
    // the two fields on the way into the record would show.
    EXPECT_EQ(found.instances[0].accessor, 0x1234);
    EXPECT_EQ(found.instances[0].typeTag, 0x77);
    EXPECT_EQ(directory_.askedVersion, APIVersion(1));
}

// The gate holds the directory's answer back, so the client's own time limit has to end the call.
// The handler passes that on as an exception whose text names the call that was waiting.
TEST_F(DirectorySupportTest, ADirectoryThatDoesNotAnswerFailsTheRequestWithinTheTimeOut) {
    directory_.gate = &gate_;
    auto started = std::chrono::steady_clock::now();
    try {
        ask(lookupRequest({{1, "storage"}}));
        FAIL() << "answered without a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Directory call findServiceInstances timed out");
    }
    // Five seconds is far above the 300 ms limit, which leaves room for a slow machine while still
    // showing that the limit was applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Lets the held directory handler run on before the fixture is torn down.
    gate_.open();
}

// Pins the exact texts of three errors: reading a union as the wrong branch, encoding an enum
// value outside its symbols, and decoding a branch index past the last one. A change of wording in
// the codec fails here even when the exception type stays the same.
TEST_F(DirectorySupportTest, UnionAndEnumErrorsCarryTheirTexts) {
    req::_DirectoryServiceRequest_json_Union__1__ item;
    // The union now holds the DeleteServiceInstance branch, so the getter of another branch has to
    // throw instead of returning a default record.
    item.set_DeleteServiceInstance({});
    try {
        (void)item.get_ServiceNameLookup();
        FAIL();
    } catch (const avro::Exception& e) {
        EXPECT_STREQ(e.what(), "Invalid type for union _DirectoryServiceRequest_json_Union__1__");
    }
    res::DirectoryServiceResponse response;
    res::ServiceRegistrationResponse registration;
    // The status has two symbols, encoded as 0 and 1, so 2 is the first value out of range. The
    // cast is needed to get such a value into the field at all.
    registration.status = static_cast<res::DirectoryServiceRegistrationStatus>(2);
    response.responses.emplace_back().set_ServiceRegistrationResponse(registration);
    Message out;
    try {
        encodeAvroMessage(response, out);
        FAIL();
    } catch (const avro::Exception& e) {
        EXPECT_STREQ(e.what(),
                     "enum value 2 is out of bound for "
                     "directoryinterfaces_directoryserviceresponse::DirectoryServiceRegistrationStatus and cannot be "
                     "encoded");
    }
    res::ServiceInstanceUpdateResponse update;
    update.status = static_cast<res::DirectoryServiceInstanceUpdateStatus>(5);
    // Without the clear, the bad registration status from above would still be first in the list
    // and would throw before the update status was reached.
    response.responses.clear();
    response.responses.emplace_back().set_ServiceInstanceUpdateResponse(update);
    EXPECT_THROW(encodeAvroMessage(response, out), avro::Exception);
    try {
        // Both bytes are zig-zag numbers, which store n as 2n when n is not negative: 0x02 is a
        // block of one request and 0x0c is branch 6. The request union has six branches, 0 to 5,
        // so 6 is the first index too big.
        Bytes tooBig = {0x02, 0x0c};
        req::DirectoryServiceRequest request;
        decodeAvroMessage(tooBig.data(), tooBig.data() + tooBig.size(), request);
        FAIL();
    } catch (const avro::Exception& e) {
        EXPECT_STREQ(e.what(), "Union index too big");
    }
}

// Two lower-case digits a byte, high half first, so 0xf0 becomes "f0". The result is compared as
// text with the oracle's output, so the case of the letters matters.
std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// The records as older clients' schemas give them, one union branch at a
// time (python3-avro cannot pick among record branches of one union): the
// oracle encodes the branch's record from a schema and a datum, this codec
// the union item, whose first byte is the branch index.
struct BranchCase {
    // Labels the case in failure messages; the encoding does not depend on it.
    std::string name;
    std::string schema;
    // The value as JSON. It must describe the same value that item was encoded from, since the
    // test compares the two encodings.
    std::string datum;
    Bytes item;  // this codec's encoding of the union item
};

// Avro lets a schema define a named type once. The fixed type uuid is therefore spelled out at its
// first use and only named at the second.
const std::string referenceSchema =
    R"({"type": "record", "name": "ServiceReferenceRecord", "fields": [
        {"name": "name", "type": "string"},
        {"name": "instanceUuid", "type": {"type": "fixed", "name": "uuid", "size": 16}},
        {"name": "secondUuid", "type": "uuid"},
        {"name": "accessor", "type": "long"}, {"name": "typeTag", "type": "long"}]})";
// The same value as sampleReference, so change both together. The numbers exercise the
// variable-length encoding: -2 is zig-zag 3, a single byte 03, while 1099511627776 is 2^40,
// zig-zag 2^41, and takes the six bytes 80 80 80 80 80 40.
const std::string referenceDatum =
    R"({"name": "storage", "instanceUuid": "000102030405060708090a0b0c0d0e0f",
        "secondUuid": "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "accessor": -2, "typeTag": 1099511627776})";
// Null is branch 0 and the map is branch 1, which is why the data below give this field as [0,
// null] or [1, {...}].
const std::string propertiesSchema = R"(["null", {"type": "map", "values": "string"}])";

// Puts requestId first, as these records have it. The fields text follows it directly, so it must
// be empty or begin with a comma.
std::string record(const std::string& name, const std::string& fields) {
    return R"({"type": "record", "name": ")" + name + R"(", "fields": [{"name": "requestId", "type": "int"})" + fields +
           "]}";
}
// Use it once in a record: it carries the definitions of the reference and uuid types, which may
// not be repeated within a schema.
std::string referenceField() { return R"(, {"name": "reference", "type": )" + referenceSchema + "}"; }

// Must stay equal to referenceDatum. The loop gives 00 to 0f and f0 to ff, so the two uuids share
// no byte and a swap or a shift shows in the output.
records::ServiceReferenceRecord sampleReference() {
    records::ServiceReferenceRecord r;
    r.name = "storage";
    for (std::size_t i = 0; i < 16; ++i) {
        r.instanceUuid[i] = static_cast<std::uint8_t>(i);
        r.secondUuid[i] = static_cast<std::uint8_t>(0xf0 + i);
    }
    r.accessor = -2;
    // The LL matters: shifting a plain int by 40 is undefined where int has 32 bits.
    r.typeTag = 1LL << 40;
    return r;
}

// Sets one branch of a fresh union item through a pointer to its setter and encodes the item, so
// the bytes start with the branch index. Item cannot be deduced from the value and is named by the
// caller; the other two types are deduced.
template <typename Item, typename Setter, typename Value>
Bytes itemBytes(Setter set, Value value) {
    Item item;
    (item.*set)(std::move(value));
    return encoded(item);
}

// The order carries meaning: six request branches, then the response branches, both in the order
// of their unions. The test works out the expected branch index from a case's position, so a case
// put elsewhere fails even when its bytes are right.
std::vector<BranchCase> branchCases() {
    using RQ = req::_DirectoryServiceRequest_json_Union__1__;
    using RS = res::_DirectoryServiceResponse_json_Union__0__;
    const std::string ref = referenceDatum;
    // The request id -1 covers a negative int, which is zig-zag 1 and so the byte 01.
    req::ServiceRegistration registration{-1, sampleReference(), {}};
    // The datum lists a before k. Map entries are written one after the other, so the bytes agree
    // only if both encoders go through them in that order. The empty value covers a string of
    // length 0.
    registration.properties.set_map({{"k", "v"}, {"a", ""}});
    // Avro writes an enum as the index of its symbol and does not write type names. The short
    // symbols A and B therefore give the same bytes as the real status names, with A as 0 and B as
    // 1.
    return {
        {"ServiceRegistration",
         record("ServiceRegistration",
                referenceField() + R"(, {"name": "properties", "type": )" + propertiesSchema + "}"),
         R"({"requestId": -1, "reference": )" + ref + R"(, "properties": [1, {"a": "", "k": "v"}]})",
         itemBytes<RQ>(&RQ::set_ServiceRegistration, registration)},
        {"ServiceNameLookup", record("ServiceNameLookup", R"(, {"name": "name", "type": "string"})"),
         R"({"requestId": 7, "name": "storage"})",
         itemBytes<RQ>(&RQ::set_ServiceNameLookup, req::ServiceNameLookup{7, "storage"})},
        {"ServiceInstanceLookup", record("ServiceInstanceLookup", referenceField()),
         R"({"requestId": 8, "reference": )" + ref + "}",
         itemBytes<RQ>(&RQ::set_ServiceInstanceLookup, req::ServiceInstanceLookup{8, sampleReference()})},
        {"ServiceInstanceUpdate",
         record("ServiceInstanceUpdate",
                referenceField() + R"(, {"name": "properties", "type": {"type": "map", "values": "string"}})"),
         R"({"requestId": 9, "reference": )" + ref + R"(, "properties": {"x": "y"}})",
         itemBytes<RQ>(&RQ::set_ServiceInstanceUpdate, req::ServiceInstanceUpdate{9, sampleReference(), {{"x", "y"}}})},
        {"DeleteServiceInstanceProperties",
         record("DeleteServiceInstanceProperties",
                referenceField() + R"(, {"name": "propertyNames", "type": {"type": "array", "items": "string"}})"),
         R"({"requestId": 10, "reference": )" + ref + R"(, "propertyNames": ["x", "z"]})",
         itemBytes<RQ>(&RQ::set_DeleteServiceInstanceProperties,
                       req::DeleteServiceInstanceProperties{10, sampleReference(), {"x", "z"}})},
        {"DeleteServiceInstance", record("DeleteServiceInstance", referenceField()),
         R"({"requestId": 11, "reference": )" + ref + "}",
         itemBytes<RQ>(&RQ::set_DeleteServiceInstance, req::DeleteServiceInstance{11, sampleReference()})},
        {"DirectoryServiceError", record("DirectoryServiceError", R"(, {"name": "message", "type": "string"})"),
         R"({"requestId": 0, "message": "Unknown Request"})",
         itemBytes<RS>(&RS::set_DirectoryServiceError, res::DirectoryServiceError{0, "Unknown Request"})},
        {"ServiceRegistrationResponse",
         record("ServiceRegistrationResponse",
                R"(, {"name": "status", "type": {"type": "enum", "name": "S", "symbols": ["A", "B"]}})"),
         R"({"requestId": 1, "status": "B"})",
         itemBytes<RS>(&RS::set_ServiceRegistrationResponse,
                       res::ServiceRegistrationResponse{1, res::DirectoryServiceRegistrationStatus::NotRegistered})},
        {"ServiceNameLookupResponse",
         record("ServiceNameLookupResponse",
                R"(, {"name": "instances", "type": {"type": "array", "items": )" + referenceSchema + "}}"),
         R"({"requestId": 2, "instances": [)" + ref + ", " + ref + "]}",
         itemBytes<RS>(&RS::set_ServiceNameLookupResponse,
                       res::ServiceNameLookupResponse{2, {sampleReference(), sampleReference()}})},
        {"ServiceInstanceLookupResponse",
         record("ServiceInstanceLookupResponse",
                referenceField() + R"(, {"name": "properties", "type": )" + propertiesSchema + "}"),
         R"({"requestId": 3, "reference": )" + ref + R"(, "properties": [0, null]})",
         itemBytes<RS>(&RS::set_ServiceInstanceLookupResponse,
                       res::ServiceInstanceLookupResponse{3, sampleReference(), {}})},
        {"ServiceInstanceUpdateResponse",
         record("ServiceInstanceUpdateResponse",
                R"(, {"name": "status", "type": {"type": "enum", "name": "S", "symbols": ["A", "B"]}})"),
         R"({"requestId": 4, "status": "A"})",
         itemBytes<RS>(&RS::set_ServiceInstanceUpdateResponse,
                       res::ServiceInstanceUpdateResponse{4, res::DirectoryServiceInstanceUpdateStatus::Updated})},
        {"DeleteServiceInstancePropertiesResponse", record("DeleteServiceInstancePropertiesResponse", ""),
         R"({"requestId": 5})",
         itemBytes<RS>(&RS::set_DeleteServiceInstancePropertiesResponse,
                       res::DeleteServiceInstancePropertiesResponse{5})},
        {"DeleteServiceInstanceResponse", record("DeleteServiceInstanceResponse", ""), R"({"requestId": 6})",
         itemBytes<RS>(&RS::set_DeleteServiceInstanceResponse, res::DeleteServiceInstanceResponse{6})},
    };
}

// The oracle is sent one JSON object on each line, and the raw string schemas contain line breaks.
// Those stand between JSON tokens, where a space means the same.
std::string oneLine(std::string s) {
    for (auto& c : s)
        if (c == '\n') c = ' ';
    return s;
}

// Sends all the cases to one Python process and compares its answers in order. The oracle encodes
// the bare record, so the item's leading branch index is checked separately and left out of the
// comparison.
TEST(LegacyDirectoryRecords, EveryBranchEncodesAsPythonAvroDoes) {
    const char* oracle = std::getenv("VY_AVRO_ORACLE");
    // A missing setting fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_NE(oracle, nullptr) << "VY_AVRO_ORACLE is not set";
    auto cases = branchCases();
    vy::testing::ProcessOptions options;
    for (const auto& c : cases)
        options.input += oneLine(R"({"schema": )" + c.schema + R"(, "datum": )" + c.datum + "}") + "\n";
    auto result = vy::testing::runProcess({"/usr/bin/python3", oracle}, options);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::istringstream lines(result.out);
    std::size_t index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string line;
        // A short output ends the test here, since later cases would have nothing to be compared
        // with.
        ASSERT_TRUE(std::getline(lines, line));
        // Branch indices here are all below 64: one zig-zag byte.
        const std::size_t branch = index < 6 ? index : index - 6;
        // For case 8, ServiceNameLookupResponse, the branch is 8 - 6 = 2 and the first byte must
        // be 4.
        EXPECT_EQ(c.item.front(), 2 * branch);
        EXPECT_EQ(hex(Bytes(c.item.begin() + 1, c.item.end())), line);
        ++index;
    }
}

// Covers the decoder, which the comparison with Python does not touch. Two different branches in
// one list show that decoding the first item stops exactly where the second begins.
TEST(LegacyDirectoryRecords, ARequestDecodesBackToWhatWasWritten) {
    req::DirectoryServiceRequest request;
    req::ServiceRegistration registration{-1, sampleReference(), {}};
    registration.properties.set_map({{"k", "v"}});
    request.requests.emplace_back().set_ServiceRegistration(registration);
    request.requests.emplace_back().set_DeleteServiceInstanceProperties({10, sampleReference(), {"x", "z"}});
    Bytes bytes = encoded(request);
    req::DirectoryServiceRequest back;
    decodeAvroMessage(bytes.data(), bytes.data() + bytes.size(), back);
    ASSERT_EQ(back.requests.size(), 2u);
    EXPECT_EQ(back.requests[0].get_ServiceRegistration().properties.get_map().at("k"), "v");
    // 2^40 does not fit in 32 bits, so a field narrowed on the way would not compare equal.
    EXPECT_EQ(back.requests[0].get_ServiceRegistration().reference.typeTag, 1LL << 40);
    EXPECT_EQ(back.requests[1].get_DeleteServiceInstanceProperties().propertyNames,
              (std::vector<std::string>{"x", "z"}));
}

}  // namespace
}  // namespace agent::legacyclientsupport::test
