#pragma once
// A hawkBit device-interface stub (ddi_stub.py beside this folder's
// CMakeLists.txt) on 127.0.0.1 over TLS, with a test CA made per instance by
// openssl. It answers from routes the test sets and records every request.
//
//     vy::testing::DdiStub stub;
//     stub.setRoute("GET", "/t/controller/v1/dev", {200, R"({"_links":{}})"});
//     client.setCertificateFile(stub.caFile());
//     ... https:// + stub.host() + "/t/controller/v1/dev" ...
//     auto seen = stub.requests();
//
// Every helper throws std::runtime_error with the tool's text when openssl
// or the stub fail to start.

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::testing {

struct DdiRoute {
    DdiRoute(int status = 200, std::string body = "") : status(status), body(std::move(body)) {}
    static DdiRoute dropped() {
        DdiRoute r;
        r.drop = true;
        return r;
    }
    static DdiRoute stalled(std::string body) {
        DdiRoute r(200, std::move(body));
        r.stall = true;
        return r;
    }
    static DdiRoute fromFile(std::string path) {
        DdiRoute r;
        r.file = std::move(path);
        return r;
    }
    // The first n requests of the route get 500 "try again", then this answer.
    static DdiRoute failingFirst(int n, DdiRoute then) {
        then.failFirst = n;
        return then;
    }
    // Content-Length says length, the body is what it is.
    static DdiRoute wrongLength(std::string body, long length) {
        DdiRoute r(200, std::move(body));
        r.length = length;
        return r;
    }
    // The body in eight parts, gapMs apart.
    static DdiRoute slow(std::string body, int gapMs) {
        DdiRoute r(200, std::move(body));
        r.slowMs = gapMs;
        return r;
    }
    // The body (or "x") over and over, without Content-Length, until the
    // client goes away.
    static DdiRoute endless(std::string body = "x") {
        DdiRoute r(200, std::move(body));
        r.endlessBody = true;
        return r;
    }
    // One byte of the body (repeated) every gapMs, for ever, without
    // Content-Length.
    static DdiRoute trickle(int gapMs, std::string body = "x") {
        DdiRoute r(200, std::move(body));
        r.trickleMs = gapMs;
        return r;
    }
    int status = 200;
    std::string body;    // "{origin}" and "{origin2}" become the stub's origins
    std::string file;    // when set, the body is this file's content
    bool drop = false;   // close the connection without an answer
    bool stall = false;  // send the headers and half the body, then stop
    int failFirst = 0;
    long length = -1;
    int slowMs = 0;
    bool endlessBody = false;
    int trickleMs = 0;
};

struct DdiRequest {
    std::string origin;  // "origin", "origin2" or "plain"
    std::string method;
    std::string path;  // with the query
    std::map<std::string, std::string> headers;
    std::string body;
    // The header's value, or "" when missing (names without regard to case).
    std::string header(const std::string& name) const;
};

class DdiStub {
public:
    // foreignCa: the server's certificate is signed by a second CA, not the
    // one caFile() holds, so a client trusting caFile() refuses it.
    explicit DdiStub(bool foreignCa = false);
    ~DdiStub();
    DdiStub(const DdiStub&) = delete;
    DdiStub& operator=(const DdiStub&) = delete;

    const std::string& caFile() const { return caFile_; }
    // "127.0.0.1:<port>" of the main origin, as the client configuration takes it.
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string origin() const { return "https://" + host(); }
    std::string secondOrigin() const { return "https://127.0.0.1:" + std::to_string(port2_); }
    int plainPort() const { return plainPort_; }

    void setRoute(const std::string& method, const std::string& path, const DdiRoute& route);
    std::vector<DdiRequest> requests() const;
    // Waits until at least count requests were recorded.
    [[nodiscard]] bool waitForRequests(std::size_t count,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void writeRoutes() const;
    TempDir dir_{"ddi"};
    std::string caFile_;
    std::map<std::string, DdiRoute> routes_;
    std::unique_ptr<BackgroundProcess> server_;
    int port_ = 0;
    int port2_ = 0;
    int plainPort_ = 0;
};

// openssl commands run by the fixtures; returns the standard output, throws
// std::runtime_error with openssl's own text when one fails.
std::string runOpenssl(const std::vector<std::string>& args, const std::string& input = "");

// An RSA key made by openssl in dir: its PEM file and the hexadecimal text
// of its PKCS#8 DER form (what a key file holds).
struct TokenKey {
    std::string pemPath;
    std::string derHex;
};
TokenKey makeTokenKey(const std::string& dir, int bits = 4096);

// The token encrypted for the key with "openssl pkeyutl" (OAEP padding), in
// Base64 on one line.
std::string encryptToken(const TokenKey& key, const std::string& token);

}  // namespace vy::testing
