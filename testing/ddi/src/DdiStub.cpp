/*
 * Runs the stub as a python3 child process and exchanges data with it through files in a temporary
 * directory. The constructor puts certificates and a first routes.json in place, then starts the
 * child and waits for ports.json. Later, setRoute rewrites routes.json, and requests() reads what
 * was recorded in requests.jsonl. The certificate and token helpers all go through runOpenssl,
 * which turns a failed command into an exception.
 */
#include "vy/testing/DdiStub.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vy::testing {
namespace {

std::string lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative char values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file that cannot be opened gives an empty string, so requests() returns an empty list while
// requests.jsonl does not exist.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A CA and a certificate for 127.0.0.1 that it signed.
void makeCa(const std::string& dir, const std::string& name) {
    // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase.
    runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout",
                dir + "/" + name + "-key.pem", "-out", dir + "/" + name + ".pem"});
}

void makeServerCertificate(const std::string& dir, const std::string& ca) {
    // Clients look for an IP address in subjectAltName, and the signing command below takes the
    // extensions from this file.
    writeFile(dir + "/san.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    runOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", dir + "/key.pem", "-out",
                dir + "/server.csr"});
    runOpenssl({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
                dir + "/" + ca + "-key.pem", "-CAcreateserial", "-days", "2", "-extfile", dir + "/san.ext", "-out",
                dir + "/cert.pem"});
}

}  // namespace

std::string DdiRequest::header(const std::string& name) const {
    // Header names ignore case but the map does not, so it is scanned instead of looked up.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return "";
}

std::string runOpenssl(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.input = input;
    auto result = runProcess(argv, options);
    // args must hold at least the subcommand, which the message names. A process that did not exit
    // normally counts as failed too.
    if (!result.exited || result.exitCode != 0) throw std::runtime_error("openssl " + args.front() + ": " + result.err);
    return result.out;
}

TokenKey makeTokenKey(const std::string& dir, int bits) {
    TokenKey key;
    key.pemPath = dir + "/token-key.pem";
    runOpenssl(
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out", key.pemPath});
    runOpenssl({"pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-in", key.pemPath, "-out", dir + "/token-key.der"});
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : slurp(dir + "/token-key.der")) {
        // High half first: the byte 0x3a becomes "3a".
        key.derHex += digits[c >> 4];
        key.derHex += digits[c & 15];
    }
    return key;
}

std::string encryptToken(const TokenKey& key, const std::string& token) {
    // The working files go beside the key, so calls with keys in one directory overwrite each
    // other's and must not overlap.
    std::string dir = std::filesystem::path(key.pemPath).parent_path();
    writeFile(dir + "/token.txt", token);
    runOpenssl({"pkeyutl", "-encrypt", "-inkey", key.pemPath, "-pkeyopt", "rsa_padding_mode:oaep", "-in",
                dir + "/token.txt", "-out", dir + "/token.bin"});
    std::filesystem::remove(dir + "/token.txt");
    std::string b64 = runOpenssl({"base64", "-A", "-in", dir + "/token.bin"});
    while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
    return b64;
}

DdiStub::DdiStub(bool foreignCa) {
    const std::string dir = dir_.path();
    makeCa(dir, "ca");
    makeCa(dir, "other-ca");
    makeServerCertificate(dir, foreignCa ? "other-ca" : "ca");
    caFile_ = dir + "/ca.pem";
    // Writes an empty object, so the file exists before the child can look for it.
    writeRoutes();
    server_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"python3", VY_DDI_STUB_PATH, dir});
    // Also stops waiting when the child has ended, so a failed start does not use up the whole
    // timeout. The check after it tells that case from success.
    if (!waitFor([&] { return std::filesystem::exists(dir + "/ports.json") || !server_->running(); }))
        throw std::runtime_error("the DDI stub did not start: " + server_->errSoFar());
    if (!std::filesystem::exists(dir + "/ports.json"))
        throw std::runtime_error("the DDI stub ended: " + server_->errSoFar());
    auto ports = nlohmann::json::parse(slurp(dir + "/ports.json"));
    port_ = ports.at("origin").get<int>();
    port2_ = ports.at("origin2").get<int>();
    plainPort_ = ports.at("plain").get<int>();
}

DdiStub::~DdiStub() {
    // dir_ is declared before server_ and thus destroyed after it, so the directory object
    // outlives the child.
    if (server_) server_->stop();
}

void DdiStub::setRoute(const std::string& method, const std::string& path, const DdiRoute& route) {
    // The key has the form "GET /path"; setting the same method and path again replaces the
    // earlier route.
    routes_[method + " " + path] = route;
    writeRoutes();
}

void DdiStub::writeRoutes() const {
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& [key, r] : routes_) {
        nlohmann::json j{{"status", r.status}, {"body", r.body}, {"drop", r.drop}, {"stall", r.stall}};
        if (!r.file.empty()) j["file"] = r.file;
        if (r.failFirst > 0) j["fail_first"] = r.failFirst;
        // Zero is a length a test may announce, so -1 stands for unset here, whereas the number
        // fields around it use 0.
        if (r.length >= 0) j["length"] = r.length;
        if (r.slowMs > 0) j["slow_ms"] = r.slowMs;
        if (r.endlessBody) j["endless"] = true;
        if (r.trickleMs > 0) j["trickle_ms"] = r.trickleMs;
        routes[key] = j;
    }
    // Renamed into place: the stub reads the file at any moment.
    writeFile(dir_ / "routes.json.tmp", routes.dump());
    std::filesystem::rename(dir_ / "routes.json.tmp", dir_ / "routes.json");
}

std::vector<DdiRequest> DdiStub::requests() const {
    std::vector<DdiRequest> out;
    std::istringstream lines(slurp(dir_ / "requests.jsonl"));
    std::string line;
    while (std::getline(lines, line)) {
        // With false as the last argument, parse returns a discarded value for broken text where
        // it would otherwise throw.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded()) continue;  // a line being written
        DdiRequest r;
        r.origin = j.value("origin", "");
        r.method = j.value("method", "");
        r.path = j.value("path", "");
        r.body = j.value("body", "");
        // Kept in a named object, because items() refers to it for the whole loop.
        const nlohmann::json headers = j.value("headers", nlohmann::json::object());
        for (const auto& [k, v] : headers.items()) r.headers[k] = v.is_string() ? v.get<std::string>() : "";
        out.push_back(std::move(r));
    }
    return out;
}

bool DdiStub::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    // Each poll reads the file again and compares the total recorded so far: after three requests,
    // waiting for one more takes a count of 4.
    return waitFor([&] { return requests().size() >= count; }, timeout);
}

}  // namespace vy::testing
