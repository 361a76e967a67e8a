// The wire form of the storage message set: byte layouts, unions,
// enumeration ranges and the value conversions.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>

#include "MessageTestSupport.h"
#include "agent/persistentstorage/messages/Conversions.h"

namespace agent::persistentstorage::messages::test {
namespace {

namespace req = persistentstorageinterfaces_persistentstorageservicerequest;
namespace res = persistentstorageinterfaces_persistentstorageserviceresponse;
using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so that an expected layout can be written field by field.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An id travels as its 16 raw bytes with no length in front.
Bytes idBytes(const uuid& id) { return Bytes(id.begin(), id.end()); }

// The single zero is the block count that ends an Avro array.
TEST(MessageLayout, EmptyBatchesAreOneZeroByte) {
    EXPECT_EQ(encodeToBytes(req::PersistentStorageServiceRequest{}), Bytes{0x00});
    EXPECT_EQ(encodeToBytes(res::PersistentStorageServiceResponse{}), Bytes{0x00});
    EXPECT_TRUE(decodeFromBytes<req::PersistentStorageServiceRequest>({0x00}).requests.empty());
    EXPECT_TRUE(decodeFromBytes<res::PersistentStorageServiceResponse>({0x00}).responses.empty());
}

// Avro writes integers in zig-zag form, so 1 becomes 0x02. The three leading bytes are therefore
// one item, branch 1 and request id 1; the final zero closes the array.
TEST(MessageLayout, CloseFileStreamIsCountBranchIdAndEnd) {
    req::PersistentStorageServiceRequest message;
    message.requests.emplace_back().set_CloseFileStream({1, sampleId(0xa0)});
    EXPECT_EQ(encodeToBytes(message), concat({{0x02, 0x02, 0x02}, idBytes(sampleId(0xa0)), {0x00}}));
}

// In head, 0x06 is request id 3, each 0x02 is a text length of 1, and 0x04 is the root Custom,
// sent as 2. The optional id is a union: branch 0 is a lone 0x00, while branch 1 is 0x02 plus 16
// id bytes, which makes seventeen.
TEST(MessageLayout, CustomRootCostsOneByteAbsentAndSeventeenPresent) {
    req::removeFile item;
    item.requestId = 3;
    item.folder = "f";
    item.path = "p";
    item.root = req::StorageRoot::Custom;
    const Bytes head{0x06, 0x02, 'f', 0x02, 'p', 0x04};
    EXPECT_EQ(encodeToBytes(item), concat({head, {0x00}}));
    item.customRootId.set_uuid(sampleId(1));
    EXPECT_EQ(encodeToBytes(item), concat({head, {0x02}, idBytes(sampleId(1))}));
}

// The offset -2 becomes 0x03 in zig-zag form. The mode in|out is 3 << 24 = 50331648, doubled by
// zig-zag to 0x06000000, which in groups of seven bits, lowest first, is 0x80 0x80 0x80 0x30. The
// last 0x04 is direction 2, the end.
TEST(MessageLayout, SeekCarriesOpenModeBeforeDirection) {
    req::Seek seek{5, sampleId(0), -2, toWireOpenMode(std::ios::in | std::ios::out),
                   toWireSeekDirection(std::ios::end)};
    EXPECT_EQ(encodeToBytes(seek), concat({{0x0a}, idBytes(sampleId(0)), {0x03, 0x80, 0x80, 0x80, 0x30, 0x04}}));
}

// The first layout is request id 1, an array closed at once, and status 1 (Invalid). With one
// entry the array becomes count 1, text length 1, 'a', true and a closing zero, and the status
// still comes last.
TEST(MessageLayout, EmptyListingIsZeroCountThenStatus) {
    res::ListFolderContentsResponse listing;
    listing.requestId = 1;
    listing.status = res::EntryAccessStatus::Invalid;
    EXPECT_EQ(encodeToBytes(listing), (Bytes{0x02, 0x00, 0x02}));
    listing.entries = {{"a", true}};
    EXPECT_EQ(encodeToBytes(listing), (Bytes{0x02, 0x02, 0x02, 'a', 0x01, 0x00, 0x02}));
}

// A new item is never without a branch, so branch 0 can be read before any setter has run.
TEST(Unions, DefaultItemsHoldBranchZeroWithADefaultRecord) {
    RequestItem request;
    EXPECT_EQ(request.idx(), 0u);
    EXPECT_EQ(request.get_OpenFileStream().requestId, 0);
    EXPECT_TRUE(request.get_OpenFileStream().customRootId.is_null());
    ResponseItem response;
    EXPECT_EQ(response.idx(), 0u);
    EXPECT_EQ(response.get_OpenFileStreamResponse().status, res::OpenFileStreamResponseStatus::Success);
}

// The error text names the union type, and the optional root ids do not all share one type:
// ListFolderContents uses Union__1__, while reserveSharedStream uses Union__6__.
TEST(Unions, GettersOfAnotherBranchNameTheUnion) {
    RequestItem request;
    request.set_Flush({9, {}});
    EXPECT_EQ(request.idx(), 5u);
    EXPECT_EQ(request.get_Flush().requestId, 9);
    EXPECT_EQ(avroError([&] { (void)request.get_Read(); }),
              "Invalid type for union _PersistentStorageServiceRequest_json_Union__7__");
    ResponseItem response;
    EXPECT_EQ(avroError([&] { (void)response.get_SeekResponse(); }),
              "Invalid type for union _PersistentStorageServiceResponse_json_Union__0__");
    req::ListFolderContents listing;
    EXPECT_EQ(avroError([&] { (void)listing.customRootId.get_uuid(); }),
              "Invalid type for union _PersistentStorageServiceRequest_json_Union__1__");
    req::reserveSharedStream reserve;
    EXPECT_EQ(avroError([&] { (void)reserve.customRootId.get_uuid(); }),
              "Invalid type for union _PersistentStorageServiceRequest_json_Union__6__");
}

TEST(Unions, BranchIndexPastTheLastIsRefusedBeforeItsFields) {
    // Count 1, then branch 17 with no fields behind it.
    EXPECT_EQ(avroError([] {
                  // 0x22 is 34, which zig-zag decoding turns into 17. The input ends there, so the
                  // index must be rejected before any field is read; reading on would report the
                  // end of data instead.
                  decodeFromBytes<req::PersistentStorageServiceRequest>({0x02, 0x22});
              }),
              "Union index too big");
    EXPECT_EQ(avroError([] {
                  decodeFromBytes<res::PersistentStorageServiceResponse>({0x02, 0x22});
              }),
              "Union index too big");
    // An OpenFileStream whose custom root takes branch 2.
    EXPECT_EQ(avroError([] {
                  // Five zero fields lead up to the optional root id, where 0x04 selects branch 2
                  // although only 0 (null) and 1 (uuid) exist.
                  decodeFromBytes<req::OpenFileStream>({0x00, 0x00, 0x00, 0x00, 0x00, 0x04});
              }),
              "Union index too big");
}

// name labels a failing case, run performs the encode or decode that must throw, and expected is
// the complete exception text.
struct EnumCase {
    std::string name;
    std::function<void()> run;
    std::string expected;
};

// Builds the part of the message after the number; how is "encoded" or "decoded", so a check made
// in the wrong direction is noticed as well.
std::string tail(const std::string& type, const char* how) {
    return std::string(" is out of bound for ") + type + " and cannot be " + how;
}

// Returns a closure instead of encoding at once, so that the exception is raised later, inside
// avroError. The setter is captured by copy because the lambda passed in is a temporary. All
// fields it does not touch keep their defaults, so the bad enum value is the only cause of
// failure.
template <typename Record, typename Set>
std::function<void()> encodeWith(Set set) {
    return [set] {
        Record r{};
        set(r);
        encodeToBytes(r);
    };
}

// An enum value is checked both when it is written and when it is read, so neither side can pass
// an unknown value on. The casts are needed to build values that have no enumerator.
TEST(Enumerations, OutOfRangeValuesAreRefusedOnEachSideAndDirection) {
    const std::string rootType = "persistentstorageinterfaces_persistentstorageservicerequest::StorageRoot";
    const std::string resp = "persistentstorageinterfaces_persistentstorageserviceresponse::";
    const std::vector<EnumCase> cases = {
        {"service decodes a root of 3",
         [] {
             // Request id 0 and two empty texts come first; 0x06 then decodes to 3, the first
             // value past Custom, which travels as 2.
             decodeFromBytes<req::removeFolder>({0x00, 0x00, 0x00, 0x06, 0x00});
         },
         "enum value 3" + tail(rootType, "decoded")},
        {"client encodes a root of 3",
         encodeWith<req::getLastModified>([](auto& r) { r.root = static_cast<req::StorageRoot>(3); }),
         "enum value 3" + tail(rootType, "encoded")},
        {"OpenFileStreamResponseStatus encoded", encodeWith<res::OpenFileStreamResponse>([](auto& r) {
             r.status = static_cast<res::OpenFileStreamResponseStatus>(2);
         }),
         "enum value 2" + tail(resp + "OpenFileStreamResponseStatus", "encoded")},
        {"CloseFileStreamResponseStatus encoded", encodeWith<res::CloseFileStreamResponse>([](auto& r) {
             r.status = static_cast<res::CloseFileStreamResponseStatus>(2);
         }),
         "enum value 2" + tail(resp + "CloseFileStreamResponseStatus", "encoded")},
        {"WriteResponseStatus encoded",
         encodeWith<res::WriteResponse>([](auto& r) { r.status = static_cast<res::WriteResponseStatus>(7); }),
         "enum value 7" + tail(resp + "WriteResponseStatus", "encoded")},
        {"EntryAccessStatus encoded",
         encodeWith<res::removeFileResponse>([](auto& r) { r.status = static_cast<res::EntryAccessStatus>(2); }),
         "enum value 2" + tail(resp + "EntryAccessStatus", "encoded")},
        {"OpenSharedStreamResponseStatus encoded", encodeWith<res::openSharedStreamResponse>([](auto& r) {
             r.status = static_cast<res::OpenSharedStreamResponseStatus>(2);
         }),
         "enum value 2" + tail(resp + "OpenSharedStreamResponseStatus", "encoded")},
        {"OpenFileStreamResponseStatus decoded",
         [] {
             // After request id 0, the status byte 0x04 decodes to 2, one past the last valid
             // status.
             decodeFromBytes<res::OpenFileStreamResponse>({0x00, 0x04});
         },
         "enum value 2" + tail(resp + "OpenFileStreamResponseStatus", "decoded")},
        {"CloseFileStreamResponseStatus decoded",
         [] {
             decodeFromBytes<res::CloseFileStreamResponse>({0x00, 0x04});
         },
         "enum value 2" + tail(resp + "CloseFileStreamResponseStatus", "decoded")},
        {"WriteResponseStatus decoded",
         [] {
             decodeFromBytes<res::WriteResponse>({0x00, 0x04});
         },
         "enum value 2" + tail(resp + "WriteResponseStatus", "decoded")},
        {"EntryAccessStatus decoded",
         [] {
             // This record has one more field between the request id and the status, hence the
             // extra zero; 0x06 decodes to 3.
             decodeFromBytes<res::getLastModifiedResponse>({0x00, 0x00, 0x06});
         },
         "enum value 3" + tail(resp + "EntryAccessStatus", "decoded")},
        {"OpenSharedStreamResponseStatus decoded",
         [] {
             decodeFromBytes<res::openSharedStreamResponse>({0x00, 0x04});
         },
         "enum value 2" + tail(resp + "OpenSharedStreamResponseStatus", "decoded")},
    };
    // The closures run only here, one at a time, each under its own trace name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(avroError(c.run), c.expected);
    }
}

// Pins the bit of each flag by number, since a round trip alone would still pass if two bits were
// swapped in the shared table.
TEST(Conversions, OpenModesTravelInTheTopByte) {
    struct Case {
        std::ios_base::openmode mode;
        uint32_t wire;
    } cases[] = {
        {std::ios::in, 1u << 24},
        {std::ios::out, 1u << 25},
        {std::ios::binary, 1u << 26},
        {std::ios::ate, 1u << 27},
        {std::ios::app, 1u << 28},
        {std::ios::trunc, 1u << 29},
        {std::ios::in | std::ios::out, 50331648u},
        {std::ios::out | std::ios::trunc | std::ios::binary, (2u | 4u | 32u) << 24},
    };
    // The combined cases add up: in|out is 2^24 + 2^25 = 50331648, and out, binary and trunc set
    // bits 25, 26 and 29. Each value is checked in both directions.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(static_cast<uint32_t>(toWireOpenMode(c.mode)), c.wire);
        EXPECT_EQ(fromWireOpenMode(static_cast<int32_t>(c.wire)), c.mode);
    }
    // Bits outside the six are ignored.
    EXPECT_EQ(fromWireOpenMode(static_cast<int32_t>((1u << 24) | 0xff | (1u << 31))), std::ios::in);
}

TEST(Conversions, SeekDirectionsAndRoots) {
    EXPECT_EQ(toWireSeekDirection(std::ios::beg), 1);
    EXPECT_EQ(toWireSeekDirection(std::ios::end), 2);
    EXPECT_EQ(toWireSeekDirection(std::ios::cur), 3);
    EXPECT_EQ(fromWireSeekDirection(1), std::ios::beg);
    EXPECT_EQ(fromWireSeekDirection(2), std::ios::end);
    // Only 1 and 2 have a meaning of their own; 3 and numbers never sent by toWireSeekDirection
    // all read as cur.
    for (int other : {0, 3, -1, 99}) EXPECT_EQ(fromWireSeekDirection(other), std::ios::cur);
    EXPECT_EQ(toWireRoot(StorageRoot::User), req::StorageRoot::User);
    EXPECT_EQ(toWireRoot(StorageRoot::Custom), req::StorageRoot::Custom);
    // 9 matches neither User nor Custom, so it takes the default branch of the switch.
    EXPECT_EQ(toWireRoot(static_cast<StorageRoot>(9)), req::StorageRoot::Factory);
    EXPECT_EQ(fromWireRoot(req::StorageRoot::User), StorageRoot::User);
    EXPECT_EQ(fromWireRoot(req::StorageRoot::Factory), StorageRoot::Factory);
}

// The first and last bytes must match the first and last hex pairs of the text. This rules out
// GUID layouts that store the leading groups in little-endian order.
TEST(Conversions, IdentifiersKeepTheirCanonicalByteOrder) {
    const auto id = boost::uuids::string_generator()("01234567-89ab-cdef-0011-223344556677");
    const uuid wire = toWire(id);
    EXPECT_EQ(wire[0], 0x01);
    EXPECT_EQ(wire[15], 0x77);
    EXPECT_EQ(fromWire(wire), id);
}

TEST(Conversions, TimeTextsHaveAFractionOnlyWhenNotZero) {
    using namespace boost::posix_time;
    // A whole second is written without a fraction. Five microseconds add all six digits,
    // ".000005", and both forms must read back to the same time.
    const ptime noon(boost::gregorian::date(2026, 1, 1), hours(12));
    EXPECT_EQ(toTimeText(noon), "20260101T120000");
    EXPECT_EQ(toTimeText(noon + microseconds(5)), "20260101T120000.000005");
    EXPECT_EQ(fromTimeText("20260101T120000"), noon);
    EXPECT_EQ(fromTimeText("20260101T120000.000005"), noon + microseconds(5));
    // A default-constructed ptime is not-a-date-time, so it has a text of its own and does not
    // fail.
    EXPECT_EQ(toTimeText(ptime()), "not-a-date-time");
    EXPECT_TRUE(fromTimeText("not-a-date-time").is_not_a_date_time());
    EXPECT_TRUE(fromTimeText("+infinity").is_pos_infinity());
    EXPECT_TRUE(fromTimeText("-infinity").is_neg_infinity());
    // The inputs include a month of 13 and a wrong separator. Whatever the parser does with them,
    // the caller must see std::invalid_argument.
    for (const char* bad : {"abc", "", "2026", "20261301T120000", "20260101X120000"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(fromTimeText(bad), std::invalid_argument);
    }
}

}  // namespace
}  // namespace agent::persistentstorage::messages::test
