// A small agent client: finds the storage service in the directory, writes
// a file through the exchange, reads it back and compares, then makes one
// look-up as an old client would (a nanomsg request socket and a legacy
// frame to the "directory" handler). The broker answers legacy clients from
// the directory in its own container, so that look-up asks for the
// directory service itself.
//   agent_storage_client EXCHANGE FOLDER FILE TEXT
// Prints what it found and did; exits 1 when a step fails.
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>

#include <boost/iostreams/stream.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/serviceutils/Context.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/legacyclientsupport/DirectoryRecords.h"
#include "agent/persistentstorage/PersistentStorageDeviceClient.h"
#include "avro/Decoder.h"
#include "avro/Encoder.h"
#include "avro/Stream.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace {

using namespace agent::core;
using agent::directory::DirectoryServiceClient;
using agent::persistentstorage::PersistentStorageDeviceClient;
using agent::persistentstorage::PersistentStorageUserSink;
using agent::persistentstorage::PersistentStorageUserSource;
namespace io = boost::iostreams;
namespace req = directoryinterfaces_directoryservicerequest;
namespace res = directoryinterfaces_directoryserviceresponse;
using Bytes = std::vector<std::uint8_t>;

// The name asked of the framework's directory client. An empty result for it ends the program with
// status 1 before anything is written.
const char* const kStorage = "persistentstorage";
// Used in two roles by the legacy look-up: the handler the frame is addressed to and the service
// name asked for in its payload.
const char* const kDirectory = "directory";

// Called directly and also handed to the Context as a callable, so the shared generator is reached
// through one lock; it has no locking of its own.
boost::uuids::uuid fresh() {
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

// This process as a node of the agent framework, on the broker's exchange.
struct Node {
    // Each initialiser uses members built before it: the transport takes the pool and the id, the
    // context points at the transport, the directory client works on the context.
    explicit Node(const std::string& exchange)
        : id(fresh()),
          pool(4, 0),
          transport(pool, id, options(exchange)),
          context(id, fresh(), pool, &transport, fresh),
          directory(context) {}
    // Static because it runs while the members are still being built; it may depend on its
    // argument alone.
    static transport::ClientTransportOptions options(const std::string& exchange) {
        transport::ClientTransportOptions o;
        o.exchangeAddress = exchange;
        o.replyTimeout = std::chrono::seconds(10);
        return o;
    }
    // Declaration order is construction order, and destruction runs backwards: the directory
    // client and context go before the transport and pool they refer to. Reordering these fields
    // breaks both.
    boost::uuids::uuid id;
    foundation::concurrent::threadpool::ThreadPool pool;
    transport::ClientTransport transport;
    serviceutils::Context context;
    DirectoryServiceClient directory;
};

bool writeAndReadBack(Node& node, const std::string& folder, const std::string& file, const std::string& text) {
    PersistentStorageDeviceClient storage(folder, node.directory);
    {
        // With trunc a longer file from an earlier run leaves no tail behind, which would make the
        // comparison fail. The enclosing block closes the sink before the file is opened for
        // reading.
        io::stream<PersistentStorageUserSink> out(
            storage.makePersistentStorageUserSinkDevice(file, std::ios::trunc | std::ios::binary));
        out << text;
        // A short text may still sit in the stream's buffer. Flushing hands it to the device, so a
        // refused write shows in the stream state tested next.
        out.flush();
        if (!out) return std::printf("write of %s refused\n", file.c_str()), false;
    }
    std::printf("wrote %zu bytes to %s/%s through the exchange\n", text.size(), folder.c_str(), file.c_str());
    io::stream<PersistentStorageUserSource> in(storage.makePersistentStorageUserSourceDevice(file, std::ios::binary));
    // Stream-buffer iterators take the bytes as they are; formatted reading would drop white space
    // and report a difference.
    const std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("read back %zu bytes: %s\n", back.size(), back == text ? "identical" : "DIFFERENT");
    return back == text;
}

// The legacy frame: a host-order marker, the header record (service name,
// a uuid, a flag) and the service's payload.
Bytes legacyLookup(const std::string& name) {
    auto out = avro::memoryOutputStream();
    auto encoder = avro::binaryEncoder();
    encoder->init(*out);
    // Avro's binary form carries no field names or tags, so the order of these writes is the
    // format. The header takes 27 bytes: one length byte and nine letters for "directory", sixteen
    // uuid bytes without a length, and one for the flag.
    encoder->encodeString(kDirectory);
    encoder->encodeFixed(std::array<std::uint8_t, 16>{});
    encoder->encodeBool(false);
    req::DirectoryServiceRequest request;
    request.requests.emplace_back().set_ServiceNameLookup({1, name});
    avro::encode(*encoder, request);
    // The encoder buffers its output; a snapshot taken before the flush could lack the end of the
    // request.
    encoder->flush();
    const std::uint32_t marker = 0x10000000;
    Bytes frame(sizeof marker);
    // Copied in the host's own byte order: a little-endian machine sends 00 00 00 10. With the
    // 27-byte header the payload starts at offset 31.
    std::memcpy(frame.data(), &marker, sizeof marker);
    const Bytes body = avro::snapshot(*out);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Sends one request on a socket of its own and copies the answer. No value means that the socket,
// connect, send or receive failed; the caller is not told which.
std::optional<Bytes> ask(const std::string& exchange, const Bytes& request) {
    const int socket = nn_socket(AF_SP, NN_REQ);
    if (socket < 0) return std::nullopt;
    int timeout = 5000;
    nn_setsockopt(socket, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout);
    std::optional<Bytes> reply;
    char* buffer = nullptr;
    // Stays negative when the connect or send fails, so those cases take the same path as a failed
    // receive.
    int n = -1;
    if (nn_connect(socket, exchange.c_str()) >= 0 && nn_send(socket, request.data(), request.size(), 0) >= 0)
        n = nn_recv(socket, &buffer, NN_MSG, 0);
    if (n >= 0) {
        // NN_MSG makes nanomsg allocate the buffer, so the bytes are copied out before it is given
        // back. A reply of length zero is still a reply.
        reply = Bytes(buffer, buffer + n);
        nn_freemsg(buffer);
    }
    nn_close(socket);
    return reply;
}

std::string uuidText(const agent::legacyclientsupport::records::Uuid& bytes) {
    boost::uuids::uuid id;
    std::memcpy(id.data, bytes.data(), bytes.size());
    return boost::uuids::to_string(id);
}

bool legacyDirectoryLookup(const std::string& exchange) {
    const auto reply = ask(exchange, legacyLookup(kDirectory));
    const std::uint32_t handled = 0x20000000;
    std::uint32_t marker = 0;
    // The size check comes first because the marker copy reads four bytes.
    if (!reply || reply->size() < sizeof marker) return std::printf("legacy look-up: no reply\n"), false;
    std::memcpy(&marker, reply->data(), sizeof marker);
    if (marker != handled) return std::printf("legacy look-up: not handled (marker %#x)\n", marker), false;
    // The input stream reads from the reply's own memory without copying, so the reply has to
    // outlive the decoding.
    auto in = avro::memoryInputStream(reply->data() + sizeof marker, reply->size() - sizeof marker);
    auto decoder = avro::binaryDecoder();
    decoder->init(*in);
    res::DirectoryServiceResponse response;
    avro::decode(*decoder, response);
    const auto& found = response.responses.at(0).get_ServiceNameLookupResponse();
    std::printf("legacy \"directory\" look-up of \"%s\": %zu instance(s)\n", kDirectory, found.instances.size());
    for (const auto& instance : found.instances)
        std::printf("  %s instance %s on node %s\n", instance.name.c_str(), uuidText(instance.instanceUuid).c_str(),
                    uuidText(instance.secondUuid).c_str());
    // A handled look-up that names no instance still counts as a failure.
    return !found.instances.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: agent_storage_client EXCHANGE FOLDER FILE TEXT\n");
        return 2;
    }
    // Kept outside the try block because the legacy look-up needs the address after the node is
    // gone.
    const std::string exchange = argv[1];
    try {
        Node node(exchange);
        const auto instances = node.directory.queryDirectoryForServiceUUIDs(kStorage);
        std::printf("directory look-up of \"%s\": %zu instance(s)\n", kStorage, instances.size());
        for (const auto& id : instances) std::printf("  instance %s\n", boost::uuids::to_string(id).c_str());
        if (instances.empty()) return 1;
        if (!writeAndReadBack(node, argv[2], argv[3], argv[4])) return 1;
    } catch (const std::exception& e) {
        std::printf("storage client failed: %s\n", e.what());
        return 1;
    }
    return legacyDirectoryLookup(exchange) ? 0 : 1;
}
