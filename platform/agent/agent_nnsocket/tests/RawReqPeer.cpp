// A requester on a raw REQ socket, of libnanomsg or (built with
// VY_PEER_NNG) of nng, an independent implementation of the protocol.
//   raw_req_peer ADDRESS COUNT TAG          COUNT requests "TAG:k", id k+1; checks every reply
//   raw_req_peer ADDRESS big SIZE           one datagram of SIZE bytes, then exits
//   raw_req_peer ADDRESS bigreply SIZE      the same, then waits for its reply "re:" + the datagram
// A reply must carry one of the sent ids and read "re:TAG:k" for that id's k.
// Prints "ok" and exits 0, or says what went wrong and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef VY_PEER_NNG
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>
#else
#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#endif

namespace {

int fail(const std::string& what) {
    std::printf("%s\n", what.c_str());
    return 1;
}

#ifdef VY_PEER_NNG
// Both builds of Peer offer the same open, takeAnySize, send and recv, so main compiles unchanged
// against either library.
struct Peer {
    nng_socket s{};
    bool open(const char* address) {
        // A raw socket neither adds request ids nor matches replies to them, so send writes the
        // header itself and recv hands back whatever id arrives. The time-out of 10000 ms turns a
        // lost reply into a failed recv instead of an endless wait.
        return nng_req0_open_raw(&s) == 0 && nng_socket_set_ms(s, NNG_OPT_RECVTIMEO, 10000) == 0 &&
               nng_dial(s, address, nullptr, 0) == 0;
    }
    bool takeAnySize(int timeoutMs) {
        // A limit of 0 means unlimited to nng; nanomsg uses -1 for the same thing.
        return nng_socket_set_size(s, NNG_OPT_RECVMAXSZ, 0) == 0 &&
               nng_socket_set_ms(s, NNG_OPT_RECVTIMEO, timeoutMs) == 0;
    }
    bool send(uint32_t id, const std::string& body) {
        nng_msg* m = nullptr;
        if (nng_msg_alloc(&m, 0) != 0) return false;
        // The top bit marks the last entry of the header, the request id itself. The call appends
        // it in network byte order, so id 1 goes out as the bytes 80 00 00 01.
        nng_msg_header_append_u32(m, id | 0x80000000u);
        nng_msg_append(m, body.data(), body.size());
        if (nng_sendmsg(s, m, 0) != 0) {
            // A successful nng_sendmsg takes the message over; after a failure it still belongs to
            // the caller and has to be freed here.
            nng_msg_free(m);
            return false;
        }
        return true;
    }
    bool recv(uint32_t& id, std::string& body) {
        nng_msg* m = nullptr;
        if (nng_recvmsg(s, &m, 0) != 0) return false;
        // Exactly one 32-bit entry is accepted as header. The id keeps its marker bit, which main
        // checks and strips.
        bool ok = nng_msg_header_len(m) == 4 && nng_msg_header_trim_u32(m, &id) == 0;
        body.assign(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
        nng_msg_free(m);
        return ok;
    }
    ~Peer() { nng_close(s); }
};
#else
struct Peer {
    int s = -1;
    bool open(const char* address) {
        s = nn_socket(AF_SP_RAW, NN_REQ);
        int timeout = 10000;
        // nn_connect returns an endpoint id, zero or higher, and goes on connecting in the
        // background, so success here does not yet mean that the peer is there.
        return s >= 0 && nn_setsockopt(s, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
               nn_connect(s, address) >= 0;
    }
    bool takeAnySize(int timeoutMs) {
        int unlimited = -1;
        return nn_setsockopt(s, NN_SOL_SOCKET, NN_RCVMAXSIZE, &unlimited, sizeof unlimited) == 0 &&
               nn_setsockopt(s, NN_SOL_SOCKET, NN_RCVTIMEO, &timeoutMs, sizeof timeoutMs) == 0;
    }
    bool send(uint32_t id, const std::string& body) {
        uint32_t wire = id | 0x80000000u;
        unsigned char hdrBytes[4] = {uint8_t(wire >> 24), uint8_t(wire >> 16), uint8_t(wire >> 8), uint8_t(wire)};
        // the property holds the header's length (a size_t), then the header
        size_t len = 4;
        // NN_CMSG_SPACE counts the padding after the data and sizes the buffer; cmsg_len below
        // takes NN_CMSG_LEN, which leaves that padding out.
        std::vector<unsigned char> control(NN_CMSG_SPACE(sizeof len + len));
        nn_msghdr hdr{};
        nn_iovec iov{const_cast<char*>(body.data()), body.size()};
        hdr.msg_iov = &iov;
        hdr.msg_iovlen = 1;
        hdr.msg_control = control.data();
        hdr.msg_controllen = control.size();
        nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr);
        c->cmsg_len = NN_CMSG_LEN(sizeof len + len);
        c->cmsg_level = PROTO_SP;
        c->cmsg_type = SP_HDR;
        std::memcpy(NN_CMSG_DATA(c), &len, sizeof len);
        std::memcpy(NN_CMSG_DATA(c) + sizeof len, hdrBytes, 4);
        return nn_sendmsg(s, &hdr, 0) >= 0;
    }
    bool recv(uint32_t& id, std::string& body) {
        void* buf = nullptr;
        void* control = nullptr;
        // NN_MSG makes the library allocate both the body and the control buffer and store their
        // addresses in buf and control. Each must be released with nn_freemsg, after the header
        // and body have been copied out.
        nn_iovec iov{&buf, NN_MSG};
        nn_msghdr hdr{};
        hdr.msg_iov = &iov;
        hdr.msg_iovlen = 1;
        hdr.msg_control = &control;
        hdr.msg_controllen = NN_MSG;
        int n = nn_recvmsg(s, &hdr, 0);
        if (n < 0) return false;
        bool ok = false;
        for (nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr); c; c = NN_CMSG_NXTHDR(&hdr, c)) {
            size_t len = 0;
            // The size is tested before the length is copied, so the comma expression never reads
            // past the property. With an 8-byte size_t the property needs at least 12 bytes of
            // data, and the stored length must be exactly 4; otherwise ok stays false.
            if (c->cmsg_level == PROTO_SP && c->cmsg_type == SP_HDR && c->cmsg_len - NN_CMSG_LEN(0) >= sizeof len + 4 &&
                (std::memcpy(&len, NN_CMSG_DATA(c), sizeof len), len == 4)) {
                const unsigned char* p = NN_CMSG_DATA(c) + sizeof len;
                id = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
                ok = true;
            }
        }
        body.assign(static_cast<const char*>(buf), std::size_t(n));
        nn_freemsg(buf);
        nn_freemsg(control);
        return ok;
    }
    ~Peer() {
        if (s >= 0) nn_close(s);
    }
};
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return fail("usage: raw_req_peer ADDRESS COUNT TAG | ADDRESS big|bigreply SIZE");
    Peer peer;
    if (!peer.open(argv[1])) return fail("cannot open or connect");
    if (std::string(argv[2]) == "big" || std::string(argv[2]) == "bigreply") {
        const bool reply = std::string(argv[2]) == "bigreply";
        std::string big(std::strtoul(argv[3], nullptr, 10), 'B');
        // This has to precede the send, as the reply is as large as the datagram plus three bytes
        // and could otherwise exceed the default receive limit.
        if (reply && !peer.takeAnySize(60000)) return fail("cannot lift the receive limit");
        if (!peer.send(1, big)) return fail("cannot send the big datagram");
        if (reply) {
            // The reply shows the datagram has left; closing sooner could lose it.
            uint32_t id = 0;
            std::string body;
            if (!peer.recv(id, body)) return fail("no reply to the big datagram in time");
            if (id != (1u | 0x80000000u) || body != "re:" + big) return fail("wrong reply to the big datagram");
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it leave before the socket closes
        }
        std::printf("ok\n");
        return 0;
    }
    int count = std::atoi(argv[2]);
    std::string tag = argv[3];
    // All requests go out before the first reply is read, so replies may come back in any order.
    // With COUNT 3 and TAG a, ids 1 to 3 carry a:0 to a:2.
    for (int k = 0; k < count; ++k)
        if (!peer.send(uint32_t(k + 1), tag + ":" + std::to_string(k)))
            return fail("send failed at " + std::to_string(k));
    std::set<uint32_t> seen;
    for (int k = 0; k < count; ++k) {
        uint32_t id = 0;
        std::string body;
        if (!peer.recv(id, body)) return fail("no reply " + std::to_string(k) + " in time");
        if (!(id & 0x80000000u)) return fail("reply id without the protocol marker");
        // Without the marker the id leads back to its request: 0x80000003 gives n = 3, so the body
        // must be "re:a:2" for TAG a. Zero is refused because ids start at 1.
        uint32_t n = id & 0x7fffffffu;
        if (n == 0 || n > uint32_t(count)) return fail("reply with an id never sent: " + std::to_string(n));
        std::string expected = "re:" + tag + ":" + std::to_string(n - 1);
        if (body != expected) return fail("reply for id " + std::to_string(n) + " reads " + body);
        // COUNT replies, each with a different id between 1 and COUNT, together prove that every
        // request was answered once.
        if (!seen.insert(n).second) return fail("second reply for id " + std::to_string(n));
    }
    std::printf("ok\n");
    return 0;
}
