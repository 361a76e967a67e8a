/*
 * Builds legacy frames and Avro payloads, carries them over a real REQ socket and takes the
 * replies apart. A test makes its payload with lookupRequest or encoded, puts the header before it
 * with frame, sends it through a Requester, and hands the received bytes to responseOf, which
 * checks the marker and decodes the rest. Where a whole reply is known in advance, marker and
 * failureReplyBytes supply the bytes to compare with.
 */
#pragma once
// Legacy frames and directory records built and read in tests, and a plain
// nanomsg requester that sends them.

#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "LegacyFrame.h"
#include "agent/legacyclientsupport/DirectoryRecords.h"
#include "avro/Decoder.h"
#include "avro/Encoder.h"
#include "avro/Stream.h"

namespace agent::legacyclientsupport::test {

namespace req = directoryinterfaces_directoryservicerequest;
namespace res = directoryinterfaces_directoryserviceresponse;
using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes encoded(const T& value) {
    auto out = avro::memoryOutputStream();
    auto e = avro::binaryEncoder();
    e->init(*out);
    avro::encode(*e, value);
    // The encoder writes through a buffer of the stream, so the snapshot is right only after the
    // flush.
    e->flush();
    return avro::snapshot(*out);
}

// Reads one T from the front and does not check for bytes left over. The stream refers to data
// without copying it.
template <typename T>
T decoded(const std::uint8_t* data, std::size_t size) {
    auto in = avro::memoryInputStream(data, size);
    auto d = avro::binaryDecoder();
    d->init(*in);
    T value;
    avro::decode(*d, value);
    return value;
}

inline Bytes frame(const std::string& service, const Bytes& payload, bool flag = false, records::Uuid uuid = {}) {
    return encodeFrame({service, uuid, flag}, payload.data(), payload.size()).toVector();
}

inline Bytes lookupRequest(const std::vector<std::pair<std::int32_t, std::string>>& names) {
    req::DirectoryServiceRequest request;
    for (const auto& [id, name] : names) request.requests.emplace_back().set_ServiceNameLookup({id, name});
    return encoded(request);
}

inline records::Uuid bytesOf(const boost::uuids::uuid& id) {
    records::Uuid b;
    std::memcpy(b.data(), id.data, b.size());
    return b;
}

// Copies m in the host's byte order, so a little-endian machine puts its lowest byte first.
inline Bytes marker(std::uint32_t m) {
    Bytes b(4);
    std::memcpy(b.data(), &m, 4);
    return b;
}

// The response of a handled reply; fails the test for any other reply.
inline res::DirectoryServiceResponse responseOf(const Bytes& reply) {
    // The size is tested first because a shorter reply has no four bytes to compare.
    if (reply.size() < 4 || Bytes(reply.begin(), reply.begin() + 4) != marker(handledMarker))
        throw std::runtime_error("not a handled reply (" + std::to_string(reply.size()) + " bytes)");
    return decoded<res::DirectoryServiceResponse>(reply.data() + 4, reply.size() - 4);
}

inline Bytes failureReplyBytes() {
    Bytes b = marker(failedMarker);
    // 0x26 is 38, the zig-zag form of 19, the length of the text below; the two must change
    // together.
    b.push_back(0x26);
    const std::string text = "Unsupported Message";
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// A REQ socket of libnanomsg: one request at a time, replies awaited with a bound.
class Requester {
public:
    explicit Requester(const std::string& address, int protocol = NN_REQ) : socket_(nn_socket(AF_SP, protocol)) {
        int timeout = 5000;
        nn_setsockopt(socket_, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout);
        nn_connect(socket_, address.c_str());
    }
    ~Requester() { nn_close(socket_); }
    Requester(const Requester&) = delete;
    Requester& operator=(const Requester&) = delete;

    // An empty datagram is sent successfully with a result of 0, so only negative results count as
    // failure.
    bool send(const Bytes& bytes) { return nn_send(socket_, bytes.data(), bytes.size(), 0) >= 0; }
    // nullopt when no reply came within the receive time-out.
    std::optional<Bytes> receive(int timeoutMs = 5000) {
        nn_setsockopt(socket_, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof timeoutMs);
        char* buf = nullptr;
        // NN_MSG makes the library allocate the buffer, which is there only on success and must go
        // back through nn_freemsg once copied.
        int n = nn_recv(socket_, &buf, NN_MSG, 0);
        if (n < 0) return std::nullopt;
        Bytes reply(buf, buf + n);
        nn_freemsg(buf);
        return reply;
    }
    std::optional<Bytes> ask(const Bytes& bytes) {
        if (!send(bytes)) return std::nullopt;
        return receive();
    }

private:
    int socket_;
};

}  // namespace agent::legacyclientsupport::test
