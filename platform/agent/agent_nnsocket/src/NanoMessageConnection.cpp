/*
 * Moves datagrams between a raw nanomsg reply socket and the exchange's own types, translating the
 * protocol header both ways. recv takes the body and the control data from nanomsg and has
 * fromWire read the envelope; send later has toWire turn that envelope back into control data, so
 * a reply is routed by its envelope alone. These calls and bind hold the lock shared while they
 * use the socket, and shutdown takes it exclusively, so the socket is not closed under a running
 * call. Receiving and sending pass NN_DONTWAIT, so neither waits inside nanomsg with the lock
 * held.
 */
#include "agent/nanomsg/NanoMessageConnection.h"

#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/tcp.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace agent::nanomsg {
namespace {

// Highest byte first, as the protocol sends its words: 0x80000007 becomes 80 00 00 07.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 24));
    out.push_back(static_cast<std::uint8_t>(w >> 16));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
}

// Needs four readable bytes at p, at any alignment. The widening comes before the shifts because a
// byte would otherwise promote to a signed int, which 0x80 << 24 overflows.
std::uint32_t getWord(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Reads nanomsg's error number when called, so call it before any other nanomsg call can replace
// that number.
std::runtime_error nanomsgError(const std::string& what) {
    return std::runtime_error(what + ": " + nn_strerror(nn_errno()));
}

// Frees a buffer nanomsg allocated for a received message or its control data.
struct NnFree {
    // Null means there is nothing to free; recv sets it back to null when a message takes the
    // buffer over.
    void* p = nullptr;
    ~NnFree() {
        if (p) nn_freemsg(p);
    }
};

// Given to a Message as its release function, since a buffer nanomsg allocated must go back
// through nn_freemsg.
void releaseMessage(void* p) { nn_freemsg(p); }

constexpr const char ipcScheme[] = "ipc://";

// nanomsg's ipc transport aborts the process on a malformed frame, so only
// the owner (and the group named in ipcGroupVariable) may connect at all.
void restrictIpcSocket(const std::string& address) {
    if (address.rfind(ipcScheme, 0) != 0) return;
    const std::string path = address.substr(sizeof ipcScheme - 1);
    auto fail = [&](const std::string& what) { return std::runtime_error("Cannot restrict " + path + ": " + what); };
    mode_t mode = S_IRUSR | S_IWUSR;
    const char* groupName = std::getenv(ipcGroupVariable);
    // An empty variable counts as unset and leaves the file to its owner alone.
    if (groupName && *groupName) {
        // getgrnam_r puts the strings of the entry here, so the buffer must live as long as found
        // is used.
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        const int rc = getgrnam_r(groupName, &entry, buffer.data(), buffer.size(), &found);
        // A missing group is reported as rc 0 with a null result, so both have to be tested.
        if (rc != 0 || !found) throw fail(std::string("unknown group ") + groupName);
        // A uid of -1 leaves the owner as it is. The group changes before the mode does, so that
        // group access is not opened to the group the file had before.
        if (::chown(path.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0) throw fail(std::strerror(errno));
        mode |= S_IRGRP | S_IWGRP;
    }
    if (::chmod(path.c_str(), mode) != 0) throw fail(std::strerror(errno));
}

}  // namespace

// The inverse of fromWire: words {10, 5} with id 1 give the keys 4 and 9, then 0x80000001. An id
// given to setPeerID plays no part here.
std::vector<std::uint8_t> NanoMsgHeader::toWire() const {
    std::vector<std::uint8_t> out;
    if (routing_.empty()) return out;
    // the connection key comes first on the wire; the nearest hop is our last word
    for (auto it = routing_.rbegin(); it != routing_.rend(); ++it) putWord(out, *it - 1);
    putWord(out, id_ | 0x80000000u);
    return out;
}

std::optional<NanoMsgHeader> NanoMsgHeader::fromWire(const std::uint8_t* data, std::size_t size) {
    // Eight bytes is the least a usable header has: one connection key and the request id.
    if (size % 4 != 0 || size < 8) return std::nullopt;
    std::vector<std::uint32_t> keys;
    for (std::size_t off = 0; off < size; off += 4) {
        std::uint32_t w = getWord(data + off);
        if (w & 0x80000000u) {
            // The id must follow at least one key and be the last word of the header.
            if (keys.empty() || off + 4 != size) return std::nullopt;
            std::vector<std::uint32_t> routing(keys.rbegin(), keys.rend());
            // Adding one cannot wrap to 0: a key has bit 31 clear, so the largest result is
            // 0x80000000.
            for (auto& r : routing) r += 1;
            return NanoMsgHeader(std::move(routing), w);
        }
        keys.push_back(w);
    }
    return std::nullopt;
}

NanoMessageConnection::NanoMessageConnection(foundation::concurrent::threadpool::ThreadPool& pool, bool raw,
                                             std::size_t maxReceiveSize)
    : pool_(pool) {
    if (!raw) throw std::invalid_argument("NanoMessageConnection supports raw reply sockets only");
    socket_ = nn_socket(AF_SP_RAW, NN_REP);
    if (socket_ < 0) throw nanomsgError("Cannot create socket");
    // The option is an int, so a larger limit is cut to INT_MAX instead of turning negative.
    int limit = maxReceiveSize > INT_MAX ? INT_MAX : static_cast<int>(maxReceiveSize);
    int noDelay = 1;
    std::size_t fdSize = sizeof receiveFd_;
    if (nn_setsockopt(socket_, NN_SOL_SOCKET, NN_RCVMAXSIZE, &limit, sizeof limit) != 0 ||
        nn_setsockopt(socket_, NN_TCP, NN_TCP_NODELAY, &noDelay, sizeof noDelay) != 0 ||
        nn_getsockopt(socket_, NN_SOL_SOCKET, NN_RCVFD, &receiveFd_, &fdSize) != 0) {
        // The error is built before nn_close can change nanomsg's error number. The close is
        // needed here because no destructor runs for an object whose constructor throws.
        auto error = nanomsgError("Cannot set up socket");
        nn_close(socket_);
        throw error;
    }
    (void)pool_;  // the socket needs no worker of its own
}

NanoMessageConnection::~NanoMessageConnection() { shutdown(); }

void NanoMessageConnection::bind(const std::string& address, const std::set<std::string>& principals) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (socket_ < 0) throw std::runtime_error("Socket is shut down");
    const int endpoint = nn_bind(socket_, address.c_str());
    if (endpoint < 0) throw nanomsgError("Cannot bind " + address);
    try {
        // The socket file exists only once nn_bind has succeeded, so its mode and group can only
        // be set afterwards.
        restrictIpcSocket(address);
    } catch (...) {
        (void)nn_shutdown(socket_, endpoint);
        throw;
    }
    // A shared lock cannot be upgraded in place; it is released before the exclusive one is taken,
    // or this thread would wait for itself.
    lock.unlock();
    std::unique_lock<std::shared_mutex> write(mutex_);
    bound_ = true;
    principals_.insert(principals.begin(), principals.end());
}

void NanoMessageConnection::shutdown() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    if (socket_ < 0) return;
    // The fields are cleared before the close, so a second call returns early even if nn_close
    // fails.
    int s = socket_;
    socket_ = -1;
    receiveFd_ = -1;
    bound_ = false;
    if (nn_close(s) != 0) throw nanomsgError("Cannot close socket");
}

bool NanoMessageConnection::is_open() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    // The socket exists from construction on, but counts as open only after a bind has succeeded.
    return socket_ >= 0 && bound_;
}

int NanoMessageConnection::getSelectableSocketDescriptor() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return receiveFd_;
}

std::optional<std::pair<NanoMsgHeader, core::transport::Message>> NanoMessageConnection::recv() {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (socket_ < 0) return std::nullopt;
    for (;;) {
        // Declared inside the loop, so that a dropped datagram's buffers are freed before the next
        // one is read.
        NnFree body, control;
        // With NN_MSG as the length, nanomsg allocates the buffer itself and stores its address
        // through the pointer given.
        nn_iovec iov{&body.p, NN_MSG};
        nn_msghdr hdr{};
        hdr.msg_iov = &iov;
        hdr.msg_iovlen = 1;
        hdr.msg_control = &control.p;
        hdr.msg_controllen = NN_MSG;
        int n = nn_recvmsg(socket_, &hdr, NN_DONTWAIT);
        if (n < 0) return std::nullopt;  // EAGAIN, or the socket is going away
        std::optional<NanoMsgHeader> envelope;
        for (nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr); c; c = NN_CMSG_NXTHDR(&hdr, c)) {
            if (c->cmsg_level == PROTO_SP && c->cmsg_type == SP_HDR) {
                // the property holds the header's length (a size_t), then the header
                std::size_t room = c->cmsg_len - NN_CMSG_LEN(0);
                std::size_t len = 0;
                if (room < sizeof len) break;
                std::memcpy(&len, NN_CMSG_DATA(c), sizeof len);
                // The subtraction cannot wrap after the test above, and a length beyond the
                // control data is refused before anything is read.
                if (len <= room - sizeof len) envelope = NanoMsgHeader::fromWire(NN_CMSG_DATA(c) + sizeof len, len);
            }
        }
        if (!envelope) continue;  // nobody to answer: never handed out
        // the message takes over nanomsg's buffer: a large body is not copied
        core::transport::Message message(static_cast<std::uint8_t*>(std::exchange(body.p, nullptr)), std::size_t(n),
                                         releaseMessage);
        return std::make_pair(std::move(*envelope), std::move(message));
    }
}

int NanoMessageConnection::sendParts(const NanoMsgHeader& envelope,
                                     const std::vector<std::pair<const void*, std::size_t>>& parts) {
    auto wire = envelope.toWire();
    if (wire.empty()) return -1;
    std::size_t len = wire.size();
    // NN_CMSG_SPACE includes alignment padding, while cmsg_len below leaves the trailing padding
    // out.
    std::vector<std::uint8_t> control(NN_CMSG_SPACE(sizeof len + len), 0);
    nn_msghdr hdr{};
    hdr.msg_control = control.data();
    hdr.msg_controllen = control.size();
    nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr);
    c->cmsg_len = NN_CMSG_LEN(sizeof len + len);
    c->cmsg_level = PROTO_SP;
    c->cmsg_type = SP_HDR;
    std::memcpy(NN_CMSG_DATA(c), &len, sizeof len);
    std::memcpy(NN_CMSG_DATA(c) + sizeof len, wire.data(), len);

    std::vector<nn_iovec> iovs;
    static const char none = 0;
    // A part of length 0 points at a real byte, so a null data pointer does not reach nanomsg.
    for (const auto& [p, n] : parts) iovs.push_back(nn_iovec{const_cast<void*>(n ? p : &none), n});
    // An empty list of messages still goes out, as a datagram with an empty body.
    if (iovs.empty()) iovs.push_back(nn_iovec{const_cast<char*>(&none), 0});
    hdr.msg_iov = iovs.data();
    hdr.msg_iovlen = static_cast<int>(iovs.size());

    // Taken only now, so that building the datagram does not hold up shutdown.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (socket_ < 0) return -1;
    return nn_sendmsg(socket_, &hdr, NN_DONTWAIT);
}

int NanoMessageConnection::send(const NanoMsgHeader& envelope, const core::transport::Message& message) {
    return sendParts(envelope, {{message.data(), message.size()}});
}

// Only pointers into the messages are collected; they stay valid because the caller's vector
// outlives the call.
int NanoMessageConnection::send(const NanoMsgHeader& envelope, const std::vector<core::transport::Message>& messages) {
    std::vector<std::pair<const void*, std::size_t>> parts;
    for (const auto& m : messages) parts.emplace_back(m.data(), m.size());
    return sendParts(envelope, parts);
}

int NanoMessageConnection::send(const NanoMsgHeader& envelope, const core::transport::Message* message) {
    if (!message) return -1;
    return send(envelope, *message);
}

// Returns a copy made under the lock, so a later bind does not alter the caller's set. shutdown
// leaves the recorded names in place.
std::set<std::string> NanoMessageConnection::principals() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return principals_;
}

}  // namespace agent::nanomsg
