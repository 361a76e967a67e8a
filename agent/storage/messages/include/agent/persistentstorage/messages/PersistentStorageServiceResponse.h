/*
 * Describes the replies to a batch of storage requests, built like the request message: records
 * list their members in wire order, a union holds one reply, and a vector of unions is the
 * message. A sender fills a record, stores it in an item through the setter of its branch and
 * appends the item; a receiver picks the getter by the item's branch index. Small replies of equal
 * layout share a base, and outcomes travel as two-valued enums. The branch table has to stay
 * aligned with the one for requests.
 */
#pragma once
// The storage response message: one response item for each request item,
// branch N answering request branch N, each repeating its requestId.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/persistentstorage/messages/Codec.h"

namespace persistentstorageinterfaces_persistentstorageserviceresponse {

using agent::persistentstorage::messages::uuid;

// In these five enums 0 is the good outcome, and the records below default to it, so a failure has
// to be set explicitly. They are separate types, so a status of one kind cannot be assigned to
// another by mistake.
enum class OpenFileStreamResponseStatus { Success = 0, Failure = 1 };
enum class CloseFileStreamResponseStatus { Success = 0, Failure = 1 };
enum class WriteResponseStatus { Success = 0, Failure = 1 };
enum class OpenSharedStreamResponseStatus { Success = 0, Failure = 1 };
enum class EntryAccessStatus { Valid = 0, Invalid = 1 };

// An element of a folder listing and not a union branch, so the branch table does not cover it and
// its codec is declared on its own.
struct FolderEntry {
    std::string name;
    bool isFolder = false;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.name), f(s.isFolder);
    }
};

struct OpenFileStreamResponse {
    int32_t requestId = 0;
    OpenFileStreamResponseStatus status = OpenFileStreamResponseStatus::Success;
    // Sent whatever the status is, because the record has no optional part. Look at status before
    // using the id.
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.status), f(s.streamId);
    }
};

struct CloseFileStreamResponse {
    int32_t requestId = 0;
    CloseFileStreamResponseStatus status = CloseFileStreamResponseStatus::Success;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.status);
    }
};

struct ReadResponse {
    int32_t requestId = 0;
    // The reply has no status member; the length of data and eof are all it can say about the
    // outcome.
    std::vector<uint8_t> data;
    bool eof = false;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.data), f(s.eof);
    }
};

struct WriteResponse {
    int32_t requestId = 0;
    WriteResponseStatus status = WriteResponseStatus::Success;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.status);
    }
};

struct SeekResponse {
    int32_t requestId = 0;
    int64_t position = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.position);
    }
};

// The answers that carry the requestId only.
struct IdOnly {
    int32_t requestId = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId);
    }
};
// Empty structs and not aliases: the branch table creates a codec for each name, and three aliases
// of IdOnly would specialize the same type three times.
struct FlushResponse : IdOnly {};
struct freeSharedStreamResponse : IdOnly {};
struct removeCustomRootResponse : IdOnly {};

struct ListFolderContentsResponse {
    int32_t requestId = 0;
    // An empty list is valid content, so only status tells an empty folder from a refused listing.
    std::vector<FolderEntry> entries;
    EntryAccessStatus status = EntryAccessStatus::Valid;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.entries), f(s.status);
    }
};

// The answers that carry an EntryAccessStatus only.
struct StatusOnly {
    int32_t requestId = 0;
    EntryAccessStatus status = EntryAccessStatus::Valid;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.status);
    }
};
struct removeFolderResponse : StatusOnly {};
struct removeFileResponse : StatusOnly {};
struct setLastModifiedResponse : StatusOnly {};

struct getLastModifiedResponse {
    int32_t requestId = 0;
    // Precedes status on the wire and is present even when the status is Invalid. It uses the text
    // form of toTimeText, so it may also be a special value such as "not-a-date-time".
    std::string time;
    EntryAccessStatus status = EntryAccessStatus::Valid;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.time), f(s.status);
    }
};

struct reserveSharedStreamResponse {
    int32_t requestId = 0;
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId);
    }
};

struct openSharedStreamResponse {
    int32_t requestId = 0;
    // Same layout as OpenFileStreamResponse, but with a status type of its own.
    OpenSharedStreamResponseStatus status = OpenSharedStreamResponseStatus::Success;
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.status), f(s.streamId);
    }
};

struct getSharedStreamModeResponse {
    int32_t requestId = 0;
    // Write comes before read. Both are bool, so swapping them in fields would compile and
    // silently exchange the two rights.
    bool canWrite = false;
    bool canRead = false;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.canWrite), f(s.canRead);
    }
};

struct addCustomRootResponse {
    int32_t requestId = 0;
    // The id that later requests put in customRootId to address this root, and that
    // removeCustomRootFolder takes.
    uuid customRootId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.customRootId);
    }
};

// Indices pair with VY_STORE_REQUEST_BRANCHES: Read and ReadResponse are both 2. Match by number
// and not by name, since addCustomRootFolder at 15 is answered by addCustomRootResponse. Each
// index must also be the type's position in the union below.
#define VY_STORE_RESPONSE_BRANCHES(X)  \
    X(0, OpenFileStreamResponse)       \
    X(1, CloseFileStreamResponse)      \
    X(2, ReadResponse)                 \
    X(3, WriteResponse)                \
    X(4, SeekResponse)                 \
    X(5, FlushResponse)                \
    X(6, ListFolderContentsResponse)   \
    X(7, removeFolderResponse)         \
    X(8, removeFileResponse)           \
    X(9, getLastModifiedResponse)      \
    X(10, setLastModifiedResponse)     \
    X(11, reserveSharedStreamResponse) \
    X(12, freeSharedStreamResponse)    \
    X(13, openSharedStreamResponse)    \
    X(14, getSharedStreamModeResponse) \
    X(15, addCustomRootResponse)       \
    X(16, removeCustomRootResponse)

// This message has a single union, so its number is 0; the request item has 7 because seven
// optional ids come before it.
inline constexpr char responseItemName[] = "_PersistentStorageServiceResponse_json_Union__0__";

// One response item: branch 0 (a default OpenFileStreamResponse) until set.
class _PersistentStorageServiceResponse_json_Union__0__
    : public vy::internal::avro_records::Union<
          responseItemName, OpenFileStreamResponse, CloseFileStreamResponse, ReadResponse, WriteResponse, SeekResponse,
          FlushResponse, ListFolderContentsResponse, removeFolderResponse, removeFileResponse, getLastModifiedResponse,
          setLastModifiedResponse, reserveSharedStreamResponse, freeSharedStreamResponse, openSharedStreamResponse,
          getSharedStreamModeResponse, addCustomRootResponse, removeCustomRootResponse> {
public:
// The getter reads the fixed branch i, so the caller has to check the item's index first. Index 2,
// for example, calls for get_ReadResponse().
#define VY_STORE_BRANCH_ACCESS(i, T)              \
    const T& get_##T() const { return get<i>(); } \
    void set_##T(T v) { set<i>(std::move(v)); }
    VY_STORE_RESPONSE_BRANCHES(VY_STORE_BRANCH_ACCESS)
#undef VY_STORE_BRANCH_ACCESS
};

struct PersistentStorageServiceResponse {
    // Set each item after emplace_back: an untouched one encodes as a successful
    // OpenFileStreamResponse with requestId 0. A batch holding only a FlushResponse for request 7
    // is four bytes: 0x02, 0x0A, 0x0E, 0x00.
    std::vector<_PersistentStorageServiceResponse_json_Union__0__> responses;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.responses);
    }
};

}  // namespace persistentstorageinterfaces_persistentstorageserviceresponse

namespace agent::persistentstorage::messages {
namespace response = ::persistentstorageinterfaces_persistentstorageserviceresponse;
using ResponseItem = response::_PersistentStorageServiceResponse_json_Union__0__;
}  // namespace agent::persistentstorage::messages

VY_AVRO_UNION_CODEC(
    persistentstorageinterfaces_persistentstorageserviceresponse::_PersistentStorageServiceResponse_json_Union__0__);
// 2 is the number of enumerators, the same for all five enums. #E adds the enum's own name to the
// qualified text, so each codec carries the name of its type.
#define VY_STORE_RESPONSE_ENUM_CODEC(E)                                                    \
    VY_AVRO_ENUM_CODEC(persistentstorageinterfaces_persistentstorageserviceresponse::E, 2, \
                       "persistentstorageinterfaces_persistentstorageserviceresponse::" #E)
VY_STORE_RESPONSE_ENUM_CODEC(OpenFileStreamResponseStatus);
VY_STORE_RESPONSE_ENUM_CODEC(CloseFileStreamResponseStatus);
VY_STORE_RESPONSE_ENUM_CODEC(WriteResponseStatus);
VY_STORE_RESPONSE_ENUM_CODEC(OpenSharedStreamResponseStatus);
VY_STORE_RESPONSE_ENUM_CODEC(EntryAccessStatus);
#undef VY_STORE_RESPONSE_ENUM_CODEC
// Stands ahead of the table's codecs because ListFolderContentsResponse contains a vector of these
// entries.
VY_AVRO_RECORD_CODEC(persistentstorageinterfaces_persistentstorageserviceresponse::FolderEntry);
// Ignores the index and ends in its own semicolon, as the table lists its entries without
// separators.
#define VY_STORE_RESPONSE_RECORD_CODEC(i, T) \
    VY_AVRO_RECORD_CODEC(persistentstorageinterfaces_persistentstorageserviceresponse::T);
VY_STORE_RESPONSE_BRANCHES(VY_STORE_RESPONSE_RECORD_CODEC)
#undef VY_STORE_RESPONSE_RECORD_CODEC
VY_AVRO_RECORD_CODEC(persistentstorageinterfaces_persistentstorageserviceresponse::PersistentStorageServiceResponse);
