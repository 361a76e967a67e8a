// Codecs of the two item unions: the branch index, then the branch's record.
#include "agent/persistentstorage/messages/PersistentStorageServiceRequest.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceResponse.h"

namespace avro {

namespace req = persistentstorageinterfaces_persistentstorageservicerequest;
namespace res = persistentstorageinterfaces_persistentstorageserviceresponse;

namespace {

// Decodes into a local record and calls the setter only afterwards, so a decode that throws leaves
// the union holding its earlier branch.
template <typename T, typename U, typename Set>
void decodeBranch(Decoder& d, U& u, Set set) {
    T value{};
    avro::decode(d, value);
    (u.*set)(value);
}

}  // namespace

// Expands inside a codec function and relies on its parameters e and u. The type name is pasted
// onto get_, so each record name in the branch list must match a getter of the union.
#define VY_STORE_ENCODE_BRANCH(i, T)  \
    case i:                           \
        avro::encode(e, u.get_##T()); \
        break;

#define VY_STORE_DECODE_REQUEST(i, T)            \
    case i:                                      \
        decodeBranch<req::T>(d, u, &U::set_##T); \
        break;

#define VY_STORE_DECODE_RESPONSE(i, T) \
    case i: decodeBranch<res::T>(d, u, &U::set_##T); break;

// The index goes out before the record because decode needs it to choose which record type to
// read.
void codec_traits<req::_PersistentStorageServiceRequest_json_Union__7__>::encode(Encoder& e, const U& u) {
    e.encodeUnionIndex(u.idx());
    switch (u.idx()) { VY_STORE_REQUEST_BRANCHES(VY_STORE_ENCODE_BRANCH) }
}

void codec_traits<req::_PersistentStorageServiceRequest_json_Union__7__>::decode(Decoder& d, U& u) {
    std::size_t idx = d.decodeUnionIndex();
    // Without this check an index past the last branch would match no case, and u would silently
    // keep its old value while the record's bytes stayed unread.
    if (idx > U::lastBranch) throw Exception("Union index too big");
    switch (idx) { VY_STORE_REQUEST_BRANCHES(VY_STORE_DECODE_REQUEST) }
}

void codec_traits<res::_PersistentStorageServiceResponse_json_Union__0__>::encode(Encoder& e, const U& u) {
    e.encodeUnionIndex(u.idx());
    switch (u.idx()) { VY_STORE_RESPONSE_BRANCHES(VY_STORE_ENCODE_BRANCH) }
}

void codec_traits<res::_PersistentStorageServiceResponse_json_Union__0__>::decode(Decoder& d, U& u) {
    std::size_t idx = d.decodeUnionIndex();
    if (idx > U::lastBranch) throw Exception("Union index too big");
    switch (idx) { VY_STORE_RESPONSE_BRANCHES(VY_STORE_DECODE_RESPONSE) }
}

}  // namespace avro
