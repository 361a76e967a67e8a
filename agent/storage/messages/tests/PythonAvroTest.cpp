// Every branch of both item unions against python3-avro, with schemas
// written here from the message set's tables: python encodes the same
// values to the same bytes, and decodes this codec's bytes to the same values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "MessageTestSupport.h"
#include "vy/testing/Process.h"

namespace agent::persistentstorage::messages::test {
namespace {

namespace req = persistentstorageinterfaces_persistentstorageservicerequest;
namespace res = persistentstorageinterfaces_persistentstorageserviceresponse;

// Avro writes a union value as its branch index followed by the datum, so the order of the records
// here is part of the wire format and has to match the indices used in requestBranches.
// StorageRoot and uuid are defined inside OpenFileStream, the first record, and later records
// refer to them by name; a record that uses them cannot be moved in front of it. Enum symbols are
// coded by position as well: Factory 0, User 1, Custom 2.
const char* kRequestSchema = R"([
 {"type": "record", "name": "OpenFileStream", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "openMode", "type": "int"},
  {"name": "root", "type": {"type": "enum", "name": "StorageRoot", "symbols": ["Factory", "User", "Custom"]}},
  {"name": "customRootId", "type": ["null", {"type": "fixed", "name": "uuid", "size": 16}]}]},
 {"type": "record", "name": "CloseFileStream", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "Read", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"},
  {"name": "bytesRequested", "type": "long"}]},
 {"type": "record", "name": "Write", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"},
  {"name": "bytesToWrite", "type": "bytes"}]},
 {"type": "record", "name": "Seek", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"},
  {"name": "offset", "type": "long"}, {"name": "openMode", "type": "int"}, {"name": "direction", "type": "int"}]},
 {"type": "record", "name": "Flush", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "ListFolderContents", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "filter", "type": "string"}, {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "removeFolder", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "removeFile", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "getLastModified", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "setLastModified", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "time", "type": "string"}, {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "reserveSharedStream", "fields": [{"name": "requestId", "type": "int"},
  {"name": "folder", "type": "string"}, {"name": "path", "type": "string"}, {"name": "root", "type": "StorageRoot"},
  {"name": "customRootId", "type": ["null", "uuid"]}]},
 {"type": "record", "name": "freeSharedStream", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "openSharedStream", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"},
  {"name": "openMode", "type": "int"}]},
 {"type": "record", "name": "getSharedStreamMode", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "addCustomRootFolder", "fields": [{"name": "requestId", "type": "int"}, {"name": "folderPath", "type": "string"}]},
 {"type": "record", "name": "removeCustomRootFolder", "fields": [{"name": "requestId", "type": "int"}, {"name": "customRootId", "type": "uuid"}]}
])";

// The same rules of order hold here: uuid is defined in the first record, and EntryAccessStatus in
// ListFolderContentsResponse, before the remove and last-modified responses name it. The other
// status enums are separate types although their symbols are the same, since Avro does not allow
// one name to be defined twice.
const char* kResponseSchema = R"([
 {"type": "record", "name": "OpenFileStreamResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "status", "type": {"type": "enum", "name": "OpenFileStreamResponseStatus", "symbols": ["Success", "Failure"]}},
  {"name": "streamId", "type": {"type": "fixed", "name": "uuid", "size": 16}}]},
 {"type": "record", "name": "CloseFileStreamResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "status", "type": {"type": "enum", "name": "CloseFileStreamResponseStatus", "symbols": ["Success", "Failure"]}}]},
 {"type": "record", "name": "ReadResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "data", "type": "bytes"},
  {"name": "eof", "type": "boolean"}]},
 {"type": "record", "name": "WriteResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "status", "type": {"type": "enum", "name": "WriteResponseStatus", "symbols": ["Success", "Failure"]}}]},
 {"type": "record", "name": "SeekResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "position", "type": "long"}]},
 {"type": "record", "name": "FlushResponse", "fields": [{"name": "requestId", "type": "int"}]},
 {"type": "record", "name": "ListFolderContentsResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "entries", "type": {"type": "array", "items": {"type": "record", "name": "FolderEntry", "fields": [
   {"name": "name", "type": "string"}, {"name": "isFolder", "type": "boolean"}]}}},
  {"name": "status", "type": {"type": "enum", "name": "EntryAccessStatus", "symbols": ["Valid", "Invalid"]}}]},
 {"type": "record", "name": "removeFolderResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "status", "type": "EntryAccessStatus"}]},
 {"type": "record", "name": "removeFileResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "status", "type": "EntryAccessStatus"}]},
 {"type": "record", "name": "getLastModifiedResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "time", "type": "string"},
  {"name": "status", "type": "EntryAccessStatus"}]},
 {"type": "record", "name": "setLastModifiedResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "status", "type": "EntryAccessStatus"}]},
 {"type": "record", "name": "reserveSharedStreamResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "freeSharedStreamResponse", "fields": [{"name": "requestId", "type": "int"}]},
 {"type": "record", "name": "openSharedStreamResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "status", "type": {"type": "enum", "name": "OpenSharedStreamResponseStatus", "symbols": ["Success", "Failure"]}},
  {"name": "streamId", "type": "uuid"}]},
 {"type": "record", "name": "getSharedStreamModeResponse", "fields": [{"name": "requestId", "type": "int"},
  {"name": "canWrite", "type": "boolean"}, {"name": "canRead", "type": "boolean"}]},
 {"type": "record", "name": "addCustomRootResponse", "fields": [{"name": "requestId", "type": "int"}, {"name": "customRootId", "type": "uuid"}]},
 {"type": "record", "name": "removeCustomRootResponse", "fields": [{"name": "requestId", "type": "int"}]}
])";

// Drops the line breaks of a schema so that it can sit inside one line of the oracle's input,
// where a line break ends a case. The spaces stay, as JSON ignores them between tokens.
std::string flat(const char* schema) {
    std::string s;
    for (const char* p = schema; *p; ++p)
        if (*p != '\n') s += *p;
    return s;
}

// One union value in two forms. Nothing but the test ties them together, so a change to item needs
// the same change in json.
template <typename Item>
struct Branch {
    Item item;
    // The branch is given by number because a datum alone can fit several records: CloseFileStream
    // and Flush, for example, have the same fields.
    std::string json;  // [branch, datum] for the oracle
};

// Adds quotes without escaping, which is enough for the hex digits it is given here.
std::string q(const std::string& s) { return "\"" + s + "\""; }
// JSON has no byte type, so ids travel as 32 hex digits; the bytes fields below are written as hex
// in the same way.
std::string idJson(const uuid& id) { return q(hex(std::vector<std::uint8_t>(id.begin(), id.end()))); }

// Builds one sample for each of the 17 request records, with v[i] holding branch i. A new record
// in the schema needs a larger vector and an entry here, or it goes untested. The values are
// picked from the edges of their types where that can show a coding error: negative numbers,
// numbers beyond 32 bits, empty strings and bytes with the high bit set.
std::vector<Branch<RequestItem>> requestBranches() {
    const uuid a = sampleId(0x10), b = sampleId(0xf0);
    std::vector<Branch<RequestItem>> v(17);
    req::OpenFileStream open{-1,
                             "docs",
                             "gr\xC3\xB6\xC3\x9F"
                             "e/a.txt",
                             50331648,
                             req::StorageRoot::Custom,
                             {}};
    // Selects branch 1 of the nested union, hence the pair [1, id] in the JSON; an unset id
    // appears as [0, null].
    open.customRootId.set_uuid(b);
    v[0] = {
        {},
        R"([0, {"requestId": -1, "folder": "docs", "path": "gr\u00f6\u00dfe/a.txt", "openMode": 50331648, "root": "Custom", "customRootId": [1, )" +
            idJson(b) + "]}]"};
    // Has to follow the assignment to v[0], which replaces the whole element and would reset an
    // item set earlier.
    v[0].item.set_OpenFileStream(open);
    v[1].item.set_CloseFileStream({1, a});
    v[1].json = R"([1, {"requestId": 1, "streamId": )" + idJson(a) + "}]";
    // 1 << 40 is 1099511627776, too large for 32 bits, so a count cut down to an int would show up
    // in the bytes.
    v[2].item.set_Read({2, a, 1LL << 40});
    v[2].json = R"([2, {"requestId": 2, "streamId": )" + idJson(a) + R"(, "bytesRequested": 1099511627776}])";
    // Holds a zero byte and one above 127. Avro puts the length in front as a zigzag varint, so
    // the field is coded as 06 00 ff 7f.
    v[3].item.set_Write({3, b, {0x00, 0xff, 0x7f}});
    v[3].json = R"([3, {"requestId": 3, "streamId": )" + idJson(b) + R"(, "bytesToWrite": "00ff7f"}])";
    // Avro maps signed numbers to unsigned ones by zigzag before it writes them in groups of 7
    // bits: -300 becomes 599, which is coded as d7 04.
    v[4].item.set_Seek({4, a, -300, 16777216, 3});
    v[4].json = R"([4, {"requestId": 4, "streamId": )" + idJson(a) +
                R"(, "offset": -300, "openMode": 16777216, "direction": 3}])";
    v[5].item.set_Flush({5, b});
    v[5].json = R"([5, {"requestId": 5, "streamId": )" + idJson(b) + "}]";
    // Both forms mean the filter .*\.txt: the C++ literal doubles the backslash for the compiler,
    // and the raw literal below doubles it for the JSON parser. The empty folder is coded as a
    // bare length of 0.
    v[6].item.set_ListFolderContents({6, "", "sub/", req::StorageRoot::User, ".*\\.txt", {}});
    v[6].json =
        R"([6, {"requestId": 6, "folder": "", "path": "sub/", "root": "User", "filter": ".*\\.txt", "customRootId": [0, null]}])";
    // customRootId is not touched, so it stays on the null branch that the JSON gives as [0,
    // null].
    req::removeFolder rf;
    rf.requestId = 7, rf.folder = "f", rf.path = "p", rf.root = req::StorageRoot::Factory;
    v[7].item.set_removeFolder(rf);
    v[7].json = R"([7, {"requestId": 7, "folder": "f", "path": "p", "root": "Factory", "customRootId": [0, null]}])";
    req::removeFile rm;
    rm.requestId = 8, rm.folder = "x", rm.path = "y.bin", rm.root = req::StorageRoot::Custom;
    rm.customRootId.set_uuid(a);
    v[8].item.set_removeFile(rm);
    v[8].json = R"([8, {"requestId": 8, "folder": "x", "path": "y.bin", "root": "Custom", "customRootId": [1, )" +
                idJson(a) + "]}]";
    // folder is left at its default, which the JSON has to spell out as "" because the record has
    // no optional fields.
    req::getLastModified gl;
    gl.requestId = 9, gl.path = "a/b.txt", gl.root = req::StorageRoot::User;
    v[9].item.set_getLastModified(gl);
    v[9].json = R"([9, {"requestId": 9, "folder": "", "path": "a/b.txt", "root": "User", "customRootId": [0, null]}])";
    // The initialisers go by position, and in this record time stands between root and
    // customRootId, as in the schema.
    req::setLastModified sl{10, "f", "t", req::StorageRoot::User, "20260101T120000.000005", {}};
    v[10].item.set_setLastModified(sl);
    v[10].json =
        R"([10, {"requestId": 10, "folder": "f", "path": "t", "root": "User", "time": "20260101T120000.000005", "customRootId": [0, null]}])";
    req::reserveSharedStream rs;
    rs.requestId = 11, rs.folder = "s", rs.path = "shared.dat", rs.root = req::StorageRoot::Factory;
    rs.customRootId.set_uuid(b);
    v[11].item.set_reserveSharedStream(rs);
    v[11].json =
        R"([11, {"requestId": 11, "folder": "s", "path": "shared.dat", "root": "Factory", "customRootId": [1, )" +
        idJson(b) + "]}]";
    v[12].item.set_freeSharedStream({12, a});
    v[12].json = R"([12, {"requestId": 12, "streamId": )" + idJson(a) + "}]";
    v[13].item.set_openSharedStream({13, b, 33554432});
    v[13].json = R"([13, {"requestId": 13, "streamId": )" + idJson(b) + R"(, "openMode": 33554432}])";
    v[14].item.set_getSharedStreamMode({14, a});
    v[14].json = R"([14, {"requestId": 14, "streamId": )" + idJson(a) + "}]";
    // The largest int. Zigzag turns it into 4294967294, which needs the full five bytes of a
    // 32-bit varint: fe ff ff ff 0f.
    v[15].item.set_addCustomRootFolder({2147483647, "/srv/custom"});
    v[15].json = R"([15, {"requestId": 2147483647, "folderPath": "/srv/custom"}])";
    // The smallest int, written as a subtraction because the literal 2147483648 does not fit an
    // int. Zigzag gives 4294967295, coded as ff ff ff ff 0f.
    v[16].item.set_removeCustomRootFolder({-2147483647 - 1, b});
    v[16].json = R"([16, {"requestId": -2147483648, "customRootId": )" + idJson(b) + "}]";
    return v;
}

// The counterpart of requestBranches, again with v[i] holding branch i of the 17 response records.
// Status values alternate between the records so that both symbols occur.
std::vector<Branch<ResponseItem>> responseBranches() {
    const uuid a = sampleId(0x33);
    std::vector<Branch<ResponseItem>> v(17);
    // A fixed field cannot be absent, so a failed open still carries 16 bytes for the stream id,
    // here all zero.
    v[0].item.set_OpenFileStreamResponse({1, res::OpenFileStreamResponseStatus::Failure, {}});
    v[0].json = R"([0, {"requestId": 1, "status": "Failure", "streamId": "00000000000000000000000000000000"}])";
    v[1].item.set_CloseFileStreamResponse({2, res::CloseFileStreamResponseStatus::Success});
    v[1].json = R"([1, {"requestId": 2, "status": "Success"}])";
    // The zero at the end would be lost if the data were handled as a terminated string anywhere
    // on the way.
    v[2].item.set_ReadResponse({3, {1, 2, 3, 0}, true});
    v[2].json = R"([2, {"requestId": 3, "data": "01020300", "eof": true}])";
    v[3].item.set_WriteResponse({4, res::WriteResponseStatus::Failure});
    v[3].json = R"([3, {"requestId": 4, "status": "Failure"}])";
    // -1 is the shortest negative number on the wire: zigzag makes it 1, a single byte.
    v[4].item.set_SeekResponse({5, -1});
    v[4].json = R"([4, {"requestId": 5, "position": -1}])";
    v[5].item.set_FlushResponse({{6}});
    v[5].json = R"([5, {"requestId": 6}])";
    // Two entries with different flags, so that both the order of the array and the place of the
    // boolean within an entry are checked.
    v[6].item.set_ListFolderContentsResponse({7, {{"a.txt", false}, {"sub", true}}, res::EntryAccessStatus::Valid});
    v[6].json =
        R"([6, {"requestId": 7, "entries": [{"name": "a.txt", "isFolder": false}, {"name": "sub", "isFolder": true}], "status": "Valid"}])";
    v[7].item.set_removeFolderResponse({{8, res::EntryAccessStatus::Invalid}});
    v[7].json = R"([7, {"requestId": 8, "status": "Invalid"}])";
    v[8].item.set_removeFileResponse({{9, res::EntryAccessStatus::Valid}});
    v[8].json = R"([8, {"requestId": 9, "status": "Valid"}])";
    v[9].item.set_getLastModifiedResponse({10, "20260101T120000", res::EntryAccessStatus::Valid});
    v[9].json = R"([9, {"requestId": 10, "time": "20260101T120000", "status": "Valid"}])";
    v[10].item.set_setLastModifiedResponse({{11, res::EntryAccessStatus::Invalid}});
    v[10].json = R"([10, {"requestId": 11, "status": "Invalid"}])";
    v[11].item.set_reserveSharedStreamResponse({12, a});
    v[11].json = R"([11, {"requestId": 12, "streamId": )" + idJson(a) + "}]";
    v[12].item.set_freeSharedStreamResponse({{13}});
    v[12].json = R"([12, {"requestId": 13}])";
    v[13].item.set_openSharedStreamResponse({14, res::OpenSharedStreamResponseStatus::Success, a});
    v[13].json = R"([13, {"requestId": 14, "status": "Success", "streamId": )" + idJson(a) + "}]";
    // The two flags differ on purpose in this sample: with equal values, swapped fields would give
    // the same bytes.
    v[14].item.set_getSharedStreamModeResponse({15, false, true});
    v[14].json = R"([14, {"requestId": 15, "canWrite": false, "canRead": true}])";
    v[15].item.set_addCustomRootResponse({16, a});
    v[15].json = R"([15, {"requestId": 16, "customRootId": )" + idJson(a) + "}]";
    v[16].item.set_removeCustomRootResponse({{17}});
    v[16].json = R"([16, {"requestId": 17}])";
    return v;
}

// One oracle line per branch, and one for all branches in one message.
template <typename Item>
std::vector<std::pair<std::string, std::vector<Item>>> messages(const std::vector<Branch<Item>>& branches) {
    // Keeps the JSON text and the items of a message side by side. Branches A and B give the cases
    // [A], [B] and [A, B], so 17 branches make 18 cases. The single ones point to the branch that
    // fails; the joint one shows that each item ends exactly where the next begins.
    std::vector<std::pair<std::string, std::vector<Item>>> out;
    std::string all;
    std::vector<Item> allItems;
    for (const auto& b : branches) {
        out.push_back({"[" + b.json + "]", {b.item}});
        // The separator goes in front of every item but the first, as JSON allows no trailing
        // comma.
        all += (all.empty() ? "" : ", ") + b.json;
        allItems.push_back(b.item);
    }
    out.push_back({"[" + all + "]", allItems});
    return out;
}

// Encodes all cases, gives them to one python process and then compares its answers line by line.
// field names the list inside the message, so the same code serves requests and responses. The
// function returns void because gtest's ASSERT macros leave it with a plain return; a failed
// ASSERT ends this check and skips the cases after it.
template <typename Top, typename Item>
void checkAgainstPython(const char* schema, const std::vector<Branch<Item>>& branches, std::vector<Item> Top::*field) {
    // The path of the python script comes from the environment. Without it the test fails rather
    // than being skipped, so a missing setup cannot pass for a match.
    const char* oracle = std::getenv("VY_STORE_AVRO_ORACLE");
    ASSERT_NE(oracle, nullptr) << "VY_STORE_AVRO_ORACLE is not set";
    const auto cases = messages(branches);
    std::string input;
    std::vector<std::string> ours;
    for (const auto& [json, items] : cases) {
        Top top;
        top.*field = items;
        // Appended in the order of cases; the loop over the answers relies on the same index in
        // both.
        ours.push_back(hex(encodeToBytes(top)));
        // One JSON object per line. The schema and the items go in as nested JSON, not as quoted
        // strings, and only the hex is quoted.
        input += R"({"schema": )" + flat(schema) + R"(, "items": )" + json + R"(, "hex": ")" + ours.back() + "\"}\n";
    }
    vy::testing::ProcessOptions options;
    options.input = input;
    auto result = vy::testing::runProcess({"/usr/bin/python3", oracle}, options);
    // Checked before the output is read, so that a script that stopped early is reported with its
    // own error text and not as a missing line.
    ASSERT_TRUE(result.exited && result.exitCode == 0) << result.err;
    std::istringstream lines(result.out);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Adds the JSON of the case to every failure below, which tells the branches apart.
        SCOPED_TRACE(cases[i].first);
        std::string theirs, verdict;
        // Each answer is two words, python's own encoding in hex and its verdict on our bytes.
        // Output with too few words ends the test here.
        ASSERT_TRUE(lines >> theirs >> verdict);
        EXPECT_EQ(verdict, "equal") << "python decoded this codec's bytes differently";
        // Stricter than the format asks: Avro lets a writer split an array into several blocks, so
        // this also requires both sides to divide it alike.
        EXPECT_EQ(theirs, ours[i]);
        // python's bytes decode here and encode back to themselves.
        const Top back = decodeFromBytes<Top>(unhex(theirs));
        EXPECT_EQ(hex(encodeToBytes(back)), theirs);
        // Has to be an ASSERT, since the loop below indexes both lists up to the expected size.
        ASSERT_EQ((back.*field).size(), cases[i].second.size());
        for (std::size_t k = 0; k < cases[i].second.size(); ++k)
            EXPECT_EQ((back.*field)[k].idx(), cases[i].second[k].idx());
    }
}

TEST(PythonAvro, EveryRequestBranchMatchesBothWays) {
    // The member pointer and the vector both determine Item, so passing response branches with the
    // request message would not compile.
    checkAgainstPython(kRequestSchema, requestBranches(), &req::PersistentStorageServiceRequest::requests);
}

TEST(PythonAvro, EveryResponseBranchMatchesBothWays) {
    checkAgainstPython(kResponseSchema, responseBranches(), &res::PersistentStorageServiceResponse::responses);
}

}  // namespace
}  // namespace agent::persistentstorage::messages::test
