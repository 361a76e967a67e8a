#pragma once
// The update-server client: polls a hawkBit device interface over HTTPS,
// downloads the artifacts of a pending deployment into the download folder,
// queues them for the update installer and reports the outcome as feedback.
//
// The gateway token is a secret: the configuration holds it RSA-encrypted,
// it is decrypted at start with the key of the configured key file, and it
// travels only to the configured server's origin; neither it nor the key is
// logged. Every request is HTTPS.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace foundation::httpclient_core {
class HttpClient;
class HttpRequest;
}  // namespace foundation::httpclient_core

namespace vy::daemon {

class UCMConsumer;

constexpr const char* kUpdateClientConfigPath = "/opt/hawkbit_client_config.json";

struct OTAClientConfig {
    // Reads the configuration file; every failure is reported (standard
    // error or the daemon logger) and leaves the configuration uninitialised.
    explicit OTAClientConfig(const std::string& path);

    std::string name;
    std::string hawkbitServer;
    std::string tenantId;
    std::string gatewayToken;  // plain, after decryption
    std::string downloadLocation;
    std::string certificateFilename;
    bool initialized = false;
    std::string pollInterval;
    // Download bounds, from "download_timeout" (seconds a download may take
    // in all), "download_low_speed_limit" (bytes per second) and
    // "download_low_speed_time" (seconds below that rate before giving up).
    long long downloadTimeoutSeconds = 4 * 60 * 60;
    long long lowSpeedBytesPerSecond = 1024;
    long long lowSpeedSeconds = 30;
};

// The plain token from its Base64 RSA (OAEP) cipher text and the key file
// (hexadecimal PKCS#8 DER of a 4096-bit key). Throws std::exception; the
// texts never hold key or token material.
std::string DecryptGatewayToken(const std::string& encryptedToken, const std::string& keyFilePath);

struct DeploymentArtifact {
    std::string fileName;
    std::int32_t size = 0;
    std::string downloadUrl;
};

struct DeploymentChunk {
    std::string chunkVersion;
    std::vector<DeploymentArtifact> artifacts;
};

// The value at the JSON pointer, or null (also for text that is not JSON or
// nests containers more than 512 deep, which is logged).
nlohmann::json GetJsonValue(const std::string& text, const std::string& pointer);
// Throws for a text that is not JSON, nests more than 512 deep or has an
// artifact that is not an object;
// "/deployment/chunks" not an array gives no chunks (logged).
std::vector<DeploymentChunk> ParseDeployment(const std::string& text);
DeploymentChunk ParseChunk(const nlohmann::json& value);
DeploymentArtifact ParseArtifact(const nlohmann::json& value);

// The feedback document, every inserted value escaped as a JSON string.
std::string FeedbackText(const std::string& actionId, const std::string& time, const std::string& finished,
                         const std::string& details);
// The local time in ctime's form without its line feed.
std::string CtimeNow();

class OTAClient {
public:
    // Reads kUpdateClientConfigPath and gets the HTTP client service.
    explicit OTAClient(UCMConsumer* installer);
    // The same with another configuration file (tests).
    OTAClient(UCMConsumer* installer, const std::string& configPath);
    ~OTAClient() { stopFlag.store(true); }
    OTAClient(const OTAClient&) = delete;
    OTAClient& operator=(const OTAClient&) = delete;

    // The polling loop; returns at once when the client cannot poll.
    void Run();
    // One poll and what follows from its answer.
    void PollOnce();
    void ProcessDeployment(const std::string& url);
    // True when the server answered with success and the file, exactly size
    // bytes long (the size the deployment announced), is in place. A body
    // past size, one slower than the floor rate or one that takes longer
    // than the download time-out is cut and fails.
    bool downloadFile(const std::string& url, const std::string& localPath, std::uint64_t size);
    void SendFeedback(const std::string& url, const std::string& actionId, const std::string& finished,
                      const std::string& details);

private:
    void InstallHttpBundles();
    // A request with the common headers; the token only for the server's origin.
    foundation::httpclient_core::HttpRequest MakeRequest(bool post, const std::string& url) const;

    OTAClientConfig config;
    std::shared_ptr<foundation::httpclient_core::HttpClient> httpClient;
    UCMConsumer* installer;
    std::atomic<bool> stopFlag{false};
};

}  // namespace vy::daemon
