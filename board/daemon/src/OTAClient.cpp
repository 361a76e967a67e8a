/*
 * Polls an update server over HTTPS, downloads the artifacts of a pending deployment and queues
 * them for installation. The constructor loads the settings, decrypts the gateway token and
 * obtains the HTTP client; it logs failures, and Run checks the outcome before it polls. From
 * there control goes from PollOnce to ProcessDeployment, which parses the deployment, calls
 * downloadFile for the artifacts and ends with one feedback message for the whole action. Parsing
 * and request errors travel as exceptions up to PollOnce, which logs them so that the next poll
 * still takes place, while downloadFile turns its own into a false result.
 */
#include "OTAClient.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "Configuration.h"
#include "UCMConsumer.h"
#include "fl/filesystem/filesystem.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/crypto/CryptoEngine.h"
#include "foundation/crypto/openssl/CryptoProvider.h"
#include "foundation/crypto/utils/base64.h"
#include "foundation/crypto/utils/hex.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "vy/internal/JsonText.h"

namespace vy::daemon {
namespace {

namespace http = foundation::httpclient_core;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kConfigNotInitialized = "Hawkbit client configuration is not initialized correctly.";
constexpr const char* kHttpClientMissing = "Http client creation failed.";
constexpr const char* kFeedbackContentType = "application/json;charset=UTF-8";

// Containers nest at most this deep in a server's answer: nlohmann-json's DOM
// of a deeply nested text takes about 70 times the text.
constexpr int kMaxNesting = 512;

// A server's answer as JSON; throws for a text that is not JSON or nests too deep.
json parseAnswer(const std::string& text) {
    // The parser calls this as each container opens, with the number of containers around it. The
    // outermost has depth 0, so 512 levels pass and the 513th throws, before the rest of the tree
    // is built. Returning true keeps the value.
    return json::parse(text, [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxNesting)
            throw std::runtime_error("JSON nested deeper than " + std::to_string(kMaxNesting) + " levels");
        return true;
    });
}

// The whole text as a decimal integer ("-5", "30"); nothing for "1e3", "5abc",
// "" or a value past long long.
std::optional<long long> decimalInteger(const std::string& text) {
    // Serves as the index of the first digit and, at the end, as the sign flag. A lone "-" has no
    // characters after it and is refused by the next line, as is "+5".
    std::size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return std::nullopt;
    long long value = 0;
    for (std::size_t i = digits; i < text.size(); ++i) {
        int digit = text[i] - '0';
        // Tests before multiplying, since signed overflow is undefined. With 922337203685477580
        // collected so far, a 7 still fits and gives LLONG_MAX, while for an 8 the limit drops to
        // 922337203685477579 and the text is refused.
        if (value > (LLONG_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return digits ? -value : value;
}

// A download setting: missing keeps the default, a text that is not a
// decimal integer above 0 is logged and keeps it too.
long long downloadSetting(const json& client, const char* key, long long fallback) {
    // The setting has to be a JSON string: "30" works, but a bare 30 makes value() throw, and the
    // OTAClientConfig constructor then gives up on the whole configuration.
    std::string text = client.value(key, "");
    if (text.empty()) return fallback;
    auto value = decimalInteger(text);
    if (value && *value > 0 && *value <= INT32_MAX) return *value;
    DaemonLogger().LogError() << "Hawkbit client " << key << " is not a decimal integer above 0; using "
                              << std::to_string(fallback) << ".";
    return fallback;
}

// Overwrites key and token material before the memory goes back.
void wipe(std::string& secret) {
    // Writing through a volatile pointer keeps the compiler from dropping the stores as useless,
    // which it could do because the string is cleared straight afterwards.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}
void wipe(std::vector<unsigned char>& secret) {
    volatile unsigned char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

std::string trimmed(const std::string& s) {
    // Text of whitespace alone has no first character to keep and gives an empty string; without
    // that check substr would throw.
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string nativePath(const std::string& path) {
    return fl::i18n::to_string(fl::filesystem::detail::make_native_form(fl::i18n::to_ustring(path)));
}

// Gives the whole text if there is no slash and an empty string if the slash comes last.
std::string afterLastSlash(const std::string& text) {
    auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A name the server gave that stays inside the download folder.
bool safeArtifactName(const std::string& name) {
    // A slash or a dot name would lead to another folder, and a NUL would end the path early once
    // it is passed to the system as a C string.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string quoted(const std::string& value) {
    std::string out = "\"";
    vy::internal::appendJsonEscaped(out, value);
    return out + "\"";
}

// A unique, empty file beside the target, for the download to go into.
std::string makeTemporaryBeside(const std::string& localPath) {
    fs::path target(localPath);
    // The file is made in the target's own folder so that the later rename stays within one file
    // system. For "/data/app.zip" the pattern is "/data/.app.zip.download-XXXXXX".
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".download-XXXXXX")).string();
    // Creates the file and writes the chosen name over the X characters in pattern. The descriptor
    // is not needed, because the download opens the file again by name.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("cannot make a temporary file in " + target.parent_path().string());
    ::close(fd);
    return pattern;
}

}  // namespace

// No std::exception leaves the constructor. The initialized flag is set as the very last step, so
// any earlier failure shows as a configuration that is not initialized.
OTAClientConfig::OTAClientConfig(const std::string& path) {
    try {
        std::error_code ec;
        if (!fs::exists(path, ec)) throw std::runtime_error("hawkbit_client_config.json file doesn't exist.");
        // With exceptions turned off, a text that is not JSON comes back as a discarded value,
        // which the next line turns into a readable error.
        json doc = json::parse(ReadFileText(path), nullptr, false);
        if (doc.is_discarded()) throw std::runtime_error("Error while parsing hawkbit_client_config.json file.");
        // If the "client" object is missing, this becomes null, and the first value() call below
        // throws, which ends in the outer handler.
        json client = doc.is_object() && doc.contains("client") ? doc["client"] : json();
        name = client.value("name", "");
        hawkbitServer = client.value("hawkbit_server", "");
        tenantId = client.value("tenant_id", "");
        gatewayToken = client.value("gateway_token", "");
        std::string keyFile = client.value("token_key_file", "");
        try {
            gatewayToken = DecryptGatewayToken(gatewayToken, keyFile);
        } catch (const std::exception& e) {
            // The member still holds the encrypted text from the file, which must not be sent as a
            // token.
            gatewayToken.clear();
            DaemonLogger().LogError() << "Failed to decrypt gateway token: " << e.what() << ".";
            return;
        }
        downloadLocation = client.value("download_location", "");
        pollInterval = client.value("poll_interval", "");
        certificateFilename = client.value("certificate_filename", "");
        downloadTimeoutSeconds = downloadSetting(client, "download_timeout", downloadTimeoutSeconds);
        lowSpeedBytesPerSecond = downloadSetting(client, "download_low_speed_limit", lowSpeedBytesPerSecond);
        lowSpeedSeconds = downloadSetting(client, "download_low_speed_time", lowSpeedSeconds);
        initialized = true;
    } catch (const std::exception& e) {
        // A later setting of the wrong type can throw after the token has been decrypted, so the
        // plain token is wiped here.
        wipe(gatewayToken);
        std::cerr << "Exception in OTAClientConfig class: " << e.what() << std::endl;
    }
}

// The key file holds the RSA private key as hex text, and the token is base64 of the encrypted
// bytes. Any step that fails throws, so an empty return value can only come from an empty
// decrypted token.
std::string DecryptGatewayToken(const std::string& encryptedToken, const std::string& keyFilePath) {
    std::error_code ec;
    if (keyFilePath.empty()) throw std::runtime_error("no token_key_file configured");
    if (!fs::is_regular_file(keyFilePath, ec)) throw std::runtime_error("key file " + keyFilePath + " cannot be read");
    std::string keyText = trimmed(ReadFileText(keyFilePath));
    std::vector<unsigned char> keyBytes;
    try {
        keyBytes = foundation::crypto::utils::hexDecode(keyText);
        // Each form of the key is wiped as soon as the next one has been built from it. If a step
        // throws, the handler below wipes what is left; wiping an already emptied buffer does
        // nothing.
        wipe(keyText);
        foundation::crypto::CryptoEngine engine(std::make_shared<foundation::crypto::openssl::CryptoProvider>());
        auto key = engine.createRSA4096PrivateKey(keyBytes);
        wipe(keyBytes);
        auto decryptor =
            engine.createRSA4096Decryptor(key, engine.getDefaultRSAPaddingMode(), engine.getDefaultCryptoPRNG());
        auto cipher = foundation::crypto::utils::base64Decode(fl::i18n::to_ustring(encryptedToken));
        auto plain = foundation::crypto::decrypt(cipher, *decryptor);
        std::string token(plain.begin(), plain.end());
        wipe(plain);
        return token;
    } catch (...) {
        wipe(keyText);
        wipe(keyBytes);
        throw;
    }
}

// Returns null both for a path that is not there and for text that cannot be parsed; the latter is
// logged. PollOnce treats either as no update.
json GetJsonValue(const std::string& text, const std::string& pointer) {
    try {
        json doc = parseAnswer(text);
        json::json_pointer ptr(pointer);
        // Checking first keeps a missing path from throwing, so only malformed text or a malformed
        // pointer reaches the handler.
        return doc.contains(ptr) ? doc.at(ptr) : json();
    } catch (const std::exception& e) {
        DaemonLogger().LogError() << "Error parsing json data, error: " << e.what();
        return json();
    }
}

std::vector<DeploymentChunk> ParseDeployment(const std::string& text) {
    json doc = parseAnswer(text);
    // The non-const operator creates missing object members as null instead of throwing, so an
    // answer without chunks arrives at the array check below.
    json& chunks = doc[json::json_pointer("/deployment/chunks")];
    std::vector<DeploymentChunk> out;
    if (!chunks.is_array()) {
        DaemonLogger().LogError() << "Error in parsing deployment info.";
        return out;
    }
    // One malformed chunk or artifact throws and abandons the whole deployment; PollOnce logs the
    // error.
    for (const auto& chunk : chunks) out.push_back(ParseChunk(chunk));
    return out;
}

DeploymentChunk ParseChunk(const json& value) {
    DeploymentChunk chunk;
    chunk.chunkVersion = value.value("version", "");
    // A chunk without artifacts is valid and adds nothing to download.
    if (value.contains("artifacts"))
        for (const auto& artifact : value.at("artifacts")) chunk.artifacts.push_back(ParseArtifact(artifact));
    return chunk;
}

DeploymentArtifact ParseArtifact(const json& value) {
    // Throws for an entry that is not an object, unlike a bad size, which costs only that one
    // artifact.
    if (!value.is_object()) throw std::domain_error(std::string("cannot use value() with ") + value.type_name());
    DeploymentArtifact artifact;
    artifact.fileName = value.value("filename", "");
    // The download's bound; a size that is not a 32-bit integer stays 0,
    // failing that artifact rather than dropping the whole deployment.
    if (value.contains("size") && value["size"].is_number_integer()) {
        // An unsigned value above LLONG_MAX turns negative in this conversion, for example
        // 18446744073709551615 becomes -1. The range check below therefore refuses it just as it
        // refuses 3000000000.
        auto size = value["size"].get<long long>();
        if (size >= 0 && size <= INT32_MAX) artifact.size = static_cast<std::int32_t>(size);
    }
    artifact.downloadUrl = value.value(json::json_pointer("/_links/download-http/href"), "");
    return artifact;
}

std::string FeedbackText(const std::string& actionId, const std::string& time, const std::string& finished,
                         const std::string& details) {
    // The fixed parts are written as literal JSON, and the variable ones go through quoted for
    // escaping. Execution is "closed" for success and failure alike, so the finished field alone
    // carries the outcome.
    return "{\"id\":" + quoted(actionId) + ",\"time\":" + quoted(time) +
           ",\"status\": {\"result\": {\"progress\": {\"of\": 0,\"cnt\": 0},\"finished\" : " + quoted(finished) +
           "},\"execution\" : \"closed\",\"details\" : [" + quoted(details) + "]}}";
}

std::string CtimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    // Follows ctime's layout without its trailing newline; %e pads a one-digit day with a space.
    // The zone is the local one, and a failed conversion gives an empty string.
    if (!::localtime_r(&now, &local) || std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0)
        return "";
    return text;
}

OTAClient::OTAClient(UCMConsumer* installer) : OTAClient(installer, kUpdateClientConfigPath) {}

OTAClient::OTAClient(UCMConsumer* installer, const std::string& configPath) : config(configPath), installer(installer) {
    if (!config.initialized) {
        DaemonLogger().LogError() << kConfigNotInitialized;
        return;
    }
    // The bundles provide the HTTP client service, so they have to be started before it is looked
    // up.
    InstallHttpBundles();
    httpClient = foundation::cppmicroservices::getService<http::HttpClient>();
    if (!httpClient) {
        DaemonLogger().LogError() << kHttpClientMissing;
        return;
    }
    http::ClientConfiguration clientConfiguration;
    // The configured name is taken relative to /opt. When it is empty, the client configuration
    // keeps its own default.
    if (!config.certificateFilename.empty())
        clientConfiguration.setCertificateFile(nativePath("/opt/" + config.certificateFilename));
    httpClient->setClientConfiguration(clientConfiguration);
}

void OTAClient::InstallHttpBundles() {
    const std::string bundles = ToolboxRoot() + "/bin/tuxpc64/foundation/";
    std::cout << "Installing foundation/httpproxy services" << std::endl;
    foundation::cppmicroservices::installAndStart(
        fl::filesystem::detail::make_native_form(fl::i18n::to_ustring(bundles + "httpproxy")));
    std::cout << "Installing foundation/httpclient services" << std::endl;
    foundation::cppmicroservices::installAndStart(
        fl::filesystem::detail::make_native_form(fl::i18n::to_ustring(bundles + "httpclient")));
}

http::HttpRequest OTAClient::MakeRequest(bool post, const std::string& url) const {
    http::HttpRequest request(post ? http::HttpMethod::POST : http::HttpMethod::GET, http::URL::parse(url),
                              http::HttpHeaders());
    request.setAccept("application/hal+json");
    // The token goes out only if scheme, host and port match the configured server. Artifact links
    // come from the server's answer and may point to another host, which then gets the request
    // without the Authorization header.
    if (request.getURL().sameOrigin(http::URL::parse("https://" + config.hawkbitServer + "/")))
        request.setHeaderValue("Authorization", "GatewayToken " + config.gatewayToken);
    return request;
}

void OTAClient::Run() {
    if (!config.initialized) {
        DaemonLogger().LogError() << kConfigNotInitialized;
        return;
    }
    if (!httpClient) {
        DaemonLogger().LogError() << kHttpClientMissing;
        return;
    }
    // The interval is kept as text until here, so a bad value stops the polling but does not
    // invalidate the rest of the configuration.
    const auto interval = decimalInteger(config.pollInterval);
    if (!interval || *interval > INT32_MAX) {
        DaemonLogger().LogError() << "Hawkbit client poll_interval is not a decimal integer; no polling.";
        return;
    }
    // An interval of "0" or below turns polling off without a log entry.
    if (*interval <= 0) return;
    // The flag is read once per turn, so a stop takes effect only after the current poll and the
    // full sleep that follows it.
    while (!stopFlag.load()) {
        PollOnce();
        std::this_thread::sleep_for(std::chrono::seconds(*interval));
    }
}

void OTAClient::PollOnce() {
    const std::string url = "https://" + config.hawkbitServer + "/" + config.tenantId + "/controller/v1/" + config.name;
    // Declared outside the try block because it is checked after it: when the request throws, the
    // default-constructed answer is what that check sees.
    http::HttpResponse answer;
    try {
        auto request = MakeRequest(false, url);
        answer = httpClient->sendRequest(request);
        if (!http::isSuccess(answer)) DaemonLogger().LogError() << "Polling OTA server failed.";
    } catch (const std::exception& e) {
        DaemonLogger().LogError() << "Failed to poll OTA Server: " << e.what() << ".";
    }
    if (!http::isSuccess(answer)) return;
    try {
        // The server announces a pending deployment by including this link, so its absence is the
        // normal idle case.
        json href = GetJsonValue(answer.getResponseBodyString(), "/_links/deploymentBase/href");
        if (href.is_null())
            DaemonLogger().LogVerbose() << "Found no updates.";
        else
            ProcessDeployment(href.get<std::string>());
    } catch (const std::exception& e) {
        DaemonLogger().LogError() << e.what();
    }
}

void OTAClient::ProcessDeployment(const std::string& deploymentUrl) {
    // Cuts off the query, because the action ID is the last path segment and "/feedback" is
    // appended to the same address. A link ending in "deploymentBase/7?c=99" gives the ID "7";
    // without "?c=" find returns npos and the link stays whole.
    const std::string url = deploymentUrl.substr(0, deploymentUrl.find("?c="));
    auto request = MakeRequest(false, url);
    const std::string body = httpClient->sendRequest(request).getResponseBodyString();
    const std::string actionId = afterLastSlash(url);
    std::string details;
    bool allDownloaded = true;
    for (const auto& chunk : ParseDeployment(body)) {
        for (const auto& artifact : chunk.artifacts) {
            // The name is checked first, so an artifact with a refused name counts as failed
            // without any request being made.
            bool ok = safeArtifactName(artifact.fileName) &&
                      downloadFile(artifact.downloadUrl, config.downloadLocation + "/" + artifact.fileName,
                                   static_cast<std::uint64_t>(artifact.size));
            details += (ok ? "Successfully downloaded " : "Failed to download ") + artifact.fileName + ". ";
            // One failure decides the result of the whole action, but the remaining artifacts are
            // still tried and listed in the details.
            if (!ok) allDownloaded = false;
        }
    }
    SendFeedback(url + "/feedback", actionId, allDownloaded ? "success" : "failure", details);
}

// Downloads into a temporary file and gives it the final name only once its length is right, so a
// broken transfer never replaces an existing file at localPath. The installer hears of the file
// after that.
bool OTAClient::downloadFile(const std::string& url, const std::string& localPath, std::uint64_t size) {
    const std::string fileName = afterLastSlash(localPath);
    std::string temporary;
    try {
        // Done before MakeRequest, whose origin check compares with an https address: an unchanged
        // http link to the update server would be sent without the token.
        std::string httpsUrl = url.rfind("http://", 0) == 0 ? "https://" + url.substr(7) : url;
        auto request = MakeRequest(false, httpsUrl);
        http::ClientConfiguration bounds;
        // The announced size caps the body while it arrives; the length check further down catches
        // bodies that are too short.
        bounds.setMaxBodyBytes(size);
        bounds.setLowSpeedLimit(static_cast<long>(config.lowSpeedBytesPerSecond),
                                std::chrono::seconds(config.lowSpeedSeconds));
        bounds.setRequestTimeout(std::chrono::seconds(config.downloadTimeoutSeconds));
        request.setClientConfiguration(bounds);
        // Made before the request is sent, since the stream factory below opens the file by this
        // name.
        temporary = makeTemporaryBeside(localPath);
        // Lets the body go straight to disk instead of memory. Opening with trunc means that each
        // stream handed out starts with an empty file.
        request.setResponseStreamFactory([&](int, const std::string&, const http::HttpHeaders&) {
            return std::unique_ptr<std::iostream>(
                new std::fstream(temporary, std::ios::out | std::ios::trunc | std::ios::binary));
        });
        http::HttpResponse answer;
        try {
            answer = httpClient->sendRequest(request);
        } catch (const http::ResponseTooLarge& e) {
            // An error page past the bound is still just an error answer.
            if (e.getStatusCode() < 200 || e.getStatusCode() > 299)
                answer = http::HttpResponse(e.getStatusCode(), "", {}, "");
            else
                throw;
        }
        if (!http::isSuccess(answer)) {
            fs::remove(temporary);
            DaemonLogger().LogError() << "Failed to download OTA updates for application " << fileName << ".";
            return false;
        }
        // Requires the exact length: 900 bytes on disk for an announced 1000 throw, and the
        // handler removes the partial file.
        if (const auto written = fs::file_size(temporary); written != size)
            throw std::runtime_error("only " + std::to_string(written) + " of the " + std::to_string(size) +
                                     " bytes announced");
        // Happens when localPath ends in a slash. ProcessDeployment refuses empty names
        // beforehand, so its calls do not get here.
        if (fileName.empty()) {
            fs::remove(temporary);
            std::cout << "fileName is empty" << std::endl;
            return true;
        }
        // Replaces an existing file of that name in one step. Clearing the variable then tells the
        // handler that no temporary file is left to remove.
        fs::rename(temporary, localPath);
        temporary.clear();
        // Queued only after the rename, so the installer finds the complete file under its final
        // name. Without an installer the download alone counts as success.
        if (installer) installer->GetQueue()->Push(UCMPayload{fileName});
        return true;
    } catch (const std::exception& e) {
        std::error_code ec;
        // The error_code overload keeps a failing removal from throwing out of the handler, which
        // would break the promise to return false.
        if (!temporary.empty()) fs::remove(temporary, ec);
        DaemonLogger().LogError() << "Failed to download OTA updates for application " << fileName << " : " << e.what()
                                  << ".";
        return false;
    }
}

// Exceptions from the request are not caught here; they pass through ProcessDeployment to
// PollOnce, which logs them.
void OTAClient::SendFeedback(const std::string& url, const std::string& actionId, const std::string& finished,
                             const std::string& details) {
    auto request = MakeRequest(true, url);
    request.setHeaderValue("Content-Type", kFeedbackContentType);
    request.setRequestBody(FeedbackText(actionId, CtimeNow(), finished, details));
    auto answer = httpClient->sendRequest(request);
    if (http::isSuccess(answer)) (void)answer.getResponseBodyString();
}

}  // namespace vy::daemon
