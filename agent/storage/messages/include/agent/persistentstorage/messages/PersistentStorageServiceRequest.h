/*
 * Describes storage requests as plain records and ties them to Avro codecs. A record's static
 * fields template passes its members to a callback in wire order, so one list can serve const
 * objects for writing and mutable ones for reading. A tagged union holds one of the seventeen
 * records as a request item, and a vector of items makes up the message. A single branch table
 * generates the item's accessors and the record codecs, which keeps names and indices together.
 * The codecs at the end must be visible before code encodes or decodes a message.
 */
#pragma once
// The storage request message: a batch of request items, the Avro binary
// encoding of one record with one array field. Field order and types are
// the wire format; names never travel.
//
//   PersistentStorageServiceRequest req;
//   Flush flush{7, streamId};
//   req.requests.emplace_back().set_Flush(flush);
//   avro::encode(*encoder, req);

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/persistentstorage/messages/Codec.h"

namespace persistentstorageinterfaces_persistentstorageservicerequest {

using agent::persistentstorage::messages::uuid;

// The numbers equal those of agent::persistentstorage::StorageRoot, but the types are distinct;
// toWireRoot and fromWireRoot convert between them. A new enumerator also needs the count in the
// enum codec below raised.
enum class StorageRoot { Factory = 0, User = 1, Custom = 2 };

namespace detail {
// A string literal cannot be a template argument, so each name gets an array of its own. Different
// arrays also make different OptionalUuid types: N = 2 gives union2Name, holding
// "_PersistentStorageServiceRequest_json_Union__2__".
#define VY_STORE_OPTIONAL_UUID_NAME(N) \
    inline constexpr char union##N##Name[] = "_PersistentStorageServiceRequest_json_Union__" #N "__";
VY_STORE_OPTIONAL_UUID_NAME(0)
VY_STORE_OPTIONAL_UUID_NAME(1)
VY_STORE_OPTIONAL_UUID_NAME(2)
VY_STORE_OPTIONAL_UUID_NAME(3)
VY_STORE_OPTIONAL_UUID_NAME(4)
VY_STORE_OPTIONAL_UUID_NAME(5)
VY_STORE_OPTIONAL_UUID_NAME(6)
#undef VY_STORE_OPTIONAL_UUID_NAME

// One optional custom-root id: branch 0 null, branch 1 the 16 bytes.
template <const char* Name>
class OptionalUuid : public vy::internal::avro_records::Union<Name, std::monostate, uuid> {
public:
    bool is_null() const { return this->idx() == 0; }
    void set_null() { this->template set<0>(std::monostate{}); }
    // Reads branch 1, so check is_null() first; a fresh or nulled value is on branch 0.
    const uuid& get_uuid() const { return this->template get<1>(); }
    void set_uuid(const uuid& v) { this->template set<1>(v); }
};
}  // namespace detail

using _PersistentStorageServiceRequest_json_Union__0__ = detail::OptionalUuid<detail::union0Name>;
using _PersistentStorageServiceRequest_json_Union__1__ = detail::OptionalUuid<detail::union1Name>;
using _PersistentStorageServiceRequest_json_Union__2__ = detail::OptionalUuid<detail::union2Name>;
using _PersistentStorageServiceRequest_json_Union__3__ = detail::OptionalUuid<detail::union3Name>;
using _PersistentStorageServiceRequest_json_Union__4__ = detail::OptionalUuid<detail::union4Name>;
using _PersistentStorageServiceRequest_json_Union__5__ = detail::OptionalUuid<detail::union5Name>;
using _PersistentStorageServiceRequest_json_Union__6__ = detail::OptionalUuid<detail::union6Name>;

struct OpenFileStream {
    int32_t requestId = 0;
    std::string folder;
    std::string path;
    // Bits as toWireOpenMode gives them, not the platform's own openmode value: in | binary sets
    // bits 24 and 26, which is 83886080.
    int32_t openMode = 0;
    StorageRoot root = StorageRoot::Factory;
    // Counts only when root is Custom; null then means the user root.
    _PersistentStorageServiceRequest_json_Union__0__ customRootId;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        // The comma operator runs these calls left to right, and that order is the order of the
        // bytes. Swapping two entries still compiles but changes the format for both sides.
        f(s.requestId), f(s.folder), f(s.path), f(s.openMode), f(s.root), f(s.customRootId);
    }
};

struct CloseFileStream {
    int32_t requestId = 0;
    // The braces zero the sixteen bytes; a default-initialized std::array would hold indeterminate
    // values.
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId);
    }
};

struct Read {
    int32_t requestId = 0;
    uuid streamId{};
    int64_t bytesRequested = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId), f(s.bytesRequested);
    }
};

struct Write {
    int32_t requestId = 0;
    uuid streamId{};
    // A byte vector travels as Avro bytes, a length and then the raw data, not as an array of
    // items: three bytes take 0x06 and the three bytes.
    std::vector<uint8_t> bytesToWrite;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId), f(s.bytesToWrite);
    }
};

struct Seek {
    int32_t requestId = 0;
    uuid streamId{};
    int64_t offset = 0;
    int32_t openMode = 0;
    // Takes 1, 2 or 3 from toWireSeekDirection. The default 0 is none of these and reads as
    // current.
    int32_t direction = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId), f(s.offset), f(s.openMode), f(s.direction);
    }
};

struct Flush {
    int32_t requestId = 0;
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId);
    }
};

struct ListFolderContents {
    int32_t requestId = 0;
    std::string folder;
    std::string path;
    StorageRoot root = StorageRoot::Factory;
    std::string filter;
    _PersistentStorageServiceRequest_json_Union__1__ customRootId;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        // The filter stands between root and customRootId, so this record cannot share the layout
        // of Located.
        f(s.requestId), f(s.folder), f(s.path), f(s.root), f(s.filter), f(s.customRootId);
    }
};

// The four path-addressed requests of the same shape.
template <typename Optional>
struct Located {
    int32_t requestId = 0;
    std::string folder;
    std::string path;
    StorageRoot root = StorageRoot::Factory;
    Optional customRootId;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        // S is deduced from the object passed in, so the derived records use this list unchanged.
        // A member added to a derived record would stay off the wire until that record had its own
        // fields.
        f(s.requestId), f(s.folder), f(s.path), f(s.root), f(s.customRootId);
    }
};

struct removeFolder : Located<_PersistentStorageServiceRequest_json_Union__2__> {};
struct removeFile : Located<_PersistentStorageServiceRequest_json_Union__3__> {};
struct getLastModified : Located<_PersistentStorageServiceRequest_json_Union__4__> {};

struct setLastModified {
    int32_t requestId = 0;
    std::string folder;
    std::string path;
    StorageRoot root = StorageRoot::Factory;
    // Text in the form toTimeText writes. The record accepts any string; the form is checked only
    // when fromTimeText parses it, which throws std::invalid_argument on other text.
    std::string time;
    _PersistentStorageServiceRequest_json_Union__5__ customRootId;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.folder), f(s.path), f(s.root), f(s.time), f(s.customRootId);
    }
};

struct reserveSharedStream : Located<_PersistentStorageServiceRequest_json_Union__6__> {};

struct freeSharedStream {
    int32_t requestId = 0;
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId);
    }
};

struct openSharedStream {
    int32_t requestId = 0;
    uuid streamId{};
    // Same portable bits as OpenFileStream::openMode.
    int32_t openMode = 0;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId), f(s.openMode);
    }
};

struct getSharedStreamMode {
    int32_t requestId = 0;
    uuid streamId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.streamId);
    }
};

// Carries no id: the id of the new root comes back in addCustomRootResponse.
struct addCustomRootFolder {
    int32_t requestId = 0;
    std::string folderPath;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.folderPath);
    }
};

struct removeCustomRootFolder {
    int32_t requestId = 0;
    // A plain id, not an optional one, so its sixteen bytes follow requestId with no branch index
    // before them.
    uuid customRootId{};
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requestId), f(s.customRootId);
    }
};

// The number is the branch index on the wire and must equal the type's position in the union's
// list below. Add new requests at the end, with a response of the same index: a type inserted
// before Flush would take index 5, and a peer with the old table would decode it as a Flush.
#define VY_STORE_REQUEST_BRANCHES(X) \
    X(0, OpenFileStream)             \
    X(1, CloseFileStream)            \
    X(2, Read)                       \
    X(3, Write)                      \
    X(4, Seek)                       \
    X(5, Flush)                      \
    X(6, ListFolderContents)         \
    X(7, removeFolder)               \
    X(8, removeFile)                 \
    X(9, getLastModified)            \
    X(10, setLastModified)           \
    X(11, reserveSharedStream)       \
    X(12, freeSharedStream)          \
    X(13, openSharedStream)          \
    X(14, getSharedStreamMode)       \
    X(15, addCustomRootFolder)       \
    X(16, removeCustomRootFolder)

// Being inline gives this array one address in the whole program. With internal linkage, each
// translation unit would name a different union type.
inline constexpr char requestItemName[] = "_PersistentStorageServiceRequest_json_Union__7__";

// One request item: branch 0 (a default OpenFileStream) until set.
class _PersistentStorageServiceRequest_json_Union__7__
    : public vy::internal::avro_records::Union<requestItemName, OpenFileStream, CloseFileStream, Read, Write, Seek,
                                               Flush, ListFolderContents, removeFolder, removeFile, getLastModified,
                                               setLastModified, reserveSharedStream, freeSharedStream, openSharedStream,
                                               getSharedStreamMode, addCustomRootFolder, removeCustomRootFolder> {
public:
// X(5, Flush) becomes get_Flush(), which reads branch 5, and set_Flush(), which selects it. The
// setter takes its value by copy and moves it in, so a moved Write hands over its buffer without
// copying the bytes.
#define VY_STORE_BRANCH_ACCESS(i, T)              \
    const T& get_##T() const { return get<i>(); } \
    void set_##T(T v) { set<i>(std::move(v)); }
    VY_STORE_REQUEST_BRANCHES(VY_STORE_BRANCH_ACCESS)
#undef VY_STORE_BRANCH_ACCESS
};

// An array travels as a count, its items and a closing zero. One Flush with requestId 7 takes 20
// bytes: 0x02 for the count, 0x0A for branch 5, 0x0E for the id, sixteen stream bytes and 0x00. An
// empty batch is the single byte 0x00.
struct PersistentStorageServiceRequest {
    std::vector<_PersistentStorageServiceRequest_json_Union__7__> requests;
    template <typename S, typename F>
    static void fields(S& s, F&& f) {
        f(s.requests);
    }
};

}  // namespace persistentstorageinterfaces_persistentstorageservicerequest

namespace agent::persistentstorage::messages {
namespace request = ::persistentstorageinterfaces_persistentstorageservicerequest;
using RequestItem = request::_PersistentStorageServiceRequest_json_Union__7__;
}  // namespace agent::persistentstorage::messages

// Codecs: "Union index too big" for a branch past the last; the range texts
// of StorageRoot.
template <const char* Name>
struct avro::codec_traits<persistentstorageinterfaces_persistentstorageservicerequest::detail::OptionalUuid<Name>>
    : vy::internal::avro_records::UnionCodec<
          persistentstorageinterfaces_persistentstorageservicerequest::detail::OptionalUuid<Name>> {};
VY_AVRO_UNION_CODEC(
    persistentstorageinterfaces_persistentstorageservicerequest::_PersistentStorageServiceRequest_json_Union__7__);
// 3 is the number of enumerators, 0 to 2; keep it in step with the enum.
VY_AVRO_ENUM_CODEC(persistentstorageinterfaces_persistentstorageservicerequest::StorageRoot, 3,
                   "persistentstorageinterfaces_persistentstorageservicerequest::StorageRoot");
// The index is unused here but must be accepted, because the table passes two arguments. The
// semicolon is part of the macro since the table puts nothing between its entries.
#define VY_STORE_REQUEST_RECORD_CODEC(i, T) \
    VY_AVRO_RECORD_CODEC(persistentstorageinterfaces_persistentstorageservicerequest::T);
VY_STORE_REQUEST_BRANCHES(VY_STORE_REQUEST_RECORD_CODEC)
#undef VY_STORE_REQUEST_RECORD_CODEC
VY_AVRO_RECORD_CODEC(persistentstorageinterfaces_persistentstorageservicerequest::PersistentStorageServiceRequest);
