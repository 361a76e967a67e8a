// One request on a REQ socket of nng, an independent implementation of the
// protocol, in a process of its own (nng also exports nanomsg's names, so
// the two libraries do not share a process).
//   nng_requester ADDRESS FILE     sends FILE's bytes, prints the reply in hex
// Exits 0 with the reply printed, 1 with the reason when none came.
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: nng_requester ADDRESS FILE\n");
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nng_socket s{};
    void* buf = nullptr;
    size_t size = 0;
    int rv = nng_req0_open(&s);
    if (rv == 0) rv = nng_socket_set_ms(s, NNG_OPT_RECVTIMEO, 5000);
    if (rv == 0) rv = nng_dial(s, argv[1], nullptr, 0);
    if (rv == 0) rv = nng_send(s, request.data(), request.size(), 0);
    if (rv == 0) rv = nng_recv(s, &buf, &size, NNG_FLAG_ALLOC);
    if (rv != 0) {
        std::printf("%s\n", nng_strerror(rv));
        return 1;
    }
    for (size_t i = 0; i < size; ++i) std::printf("%02x", static_cast<unsigned char*>(buf)[i]);
    std::printf("\n");
    nng_free(buf, size);
    nng_close(s);
    return 0;
}
