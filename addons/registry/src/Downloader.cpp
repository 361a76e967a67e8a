/*
 * Fetches a web address into a file in such a way that the destination is replaced only after a
 * complete 200 response. The body goes to a temporary file in the same folder, its size is
 * compared with the declared length, and a rename then puts it in place. The limits are shared by
 * all downloads under one mutex and copied when a download starts. The metadata variant works out
 * a file name and an address, then hands over to the URL variant. Download failures are logged and
 * not reported, so a caller cannot tell from the return whether a file arrived.
 */
#include "addons/registry/Downloader.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "addons/http_client/AddOnsHttpClient.h"
#include "addons/registry/MetadataFileUtils.h"
#include "fl/i18n/utf.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "fs_services/utils/FileNameUtils.h"

namespace addons::registry {

namespace {

namespace http = foundation::httpclient_core;

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::Downloader");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

// Enough of an error page for the record; the rest is read and dropped.
constexpr std::size_t kErrorBodyKept = 64 * 1024;

// The mutex and the limits are function-local statics, so they exist on first use whatever the
// order of static initialization. The limits are touched only with this mutex held.
std::mutex& limitsMutex() {
    static std::mutex m;
    return m;
}
DownloadLimits& currentLimits() {
    static DownloadLimits limits{};
    return limits;
}

// Call this from inside a catch block, because it describes the exception being handled at that
// moment.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 16,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Keeps the first bytes written to it and takes the rest without keeping it.
class BoundedBuffer : public std::streambuf {
public:
    const std::string& text() const { return text_; }

protected:
    // Reports all n bytes as taken even when few or none are stored, since a short count would put
    // the writing stream into a failed state. With 65530 bytes held and 10 arriving, room is 6, so
    // six are appended and 10 is returned.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::size_t room = kErrorBodyKept - std::min(kErrorBodyKept, text_.size());
        text_.append(s, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        return n;
    }
    // No put area is set up, so single characters arrive here and go through xsputn to meet the
    // same cap. not_eof turns even an eof argument into a success value.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }

private:
    std::string text_;
};

class ErrorBodyStream : public std::iostream {
public:
    // The iostream base does not own its buffer, so the stream holds a share of it. Attempt holds
    // another, which lets the text be read after the stream is gone.
    explicit ErrorBodyStream(std::shared_ptr<BoundedBuffer> buffer) : std::iostream(buffer.get()), buffer_(buffer) {}

private:
    std::shared_ptr<BoundedBuffer> buffer_;
};

// What the stream factory saw of the last attempt.
struct Attempt {
    int status = 0;
    // Empty when the header is absent or is not a plain number, and the size check is then
    // skipped.
    std::optional<std::uintmax_t> declaredLength;
    std::shared_ptr<BoundedBuffer> errorBody;
};

std::optional<std::uintmax_t> contentLength(const http::HttpHeaders& headers) {
    auto value = headers.get("Content-Length");
    // stoull alone would accept a sign, leading spaces or trailing text, reading "12abc" as 12, so
    // anything but digits is refused first. A digit string too large for the type throws and ends
    // up as nullopt as well.
    if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool isWebAddress(const std::string& url) {
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return url.find("://") != std::string::npos && (scheme == "http" || scheme == "https");
}

// A fresh file beside the destination, removed again unless kept.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& destination) {
        std::filesystem::path folder = destination.parent_path();
        // A bare file name has an empty parent path, which stands for the current folder.
        if (folder.empty()) folder = ".";
        std::string pattern = (folder / ".download-XXXXXX").string();
        // mkstemp writes the chosen name over the X characters, so it needs a writable buffer with
        // a terminating null.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkstemp(name.data());
        if (fd < 0) throw std::runtime_error("Cannot make a temporary file in " + folder.string());
        ::close(fd);
        path_ = name.data();
    }
    ~TemporaryFile() {
        if (!kept_) {
            // The error_code overload keeps the destructor from throwing, which matters when it
            // runs during unwinding.
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::filesystem::path& path() const { return path_; }
    void replace(const std::filesystem::path& destination) {
        std::filesystem::rename(path_, destination);  // throws, and the destination stays, on failure
        // Set only after the rename succeeded, so a failed one still leads to removal of the
        // temporary file.
        kept_ = true;
    }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

}  // namespace

void Downloader::setLimits(const DownloadLimits& limits) {
    std::lock_guard<std::mutex> lock(limitsMutex());
    currentLimits() = limits;
}

DownloadLimits Downloader::getLimits() {
    std::lock_guard<std::mutex> lock(limitsMutex());
    return currentLimits();
}

void Downloader::downloadFromURL(const std::string& url, const fl::filesystem::upath& destination) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        std::shared_ptr<http::HttpClient> client = addons::http_client::AddOnsHttpClient::getInstance();
        if (!client) throw std::runtime_error("No HTTP client service");
        // The address comes from a server: nothing but the web is fetched.
        if (!isWebAddress(url)) throw std::runtime_error("Download address is neither http nor https: " + url);
        http::HttpHeaders headers;
        headers.set("Content-Type", "application/octet-stream");
        http::HttpRequest request(http::HttpMethod::GET, http::URL::parse(url), headers);
        FOUNDATION_DIAG_LOG(channel(), 4, "Downloading file from URL " << url);

        http::ClientConfiguration configuration;
        configuration.setRetryStrategy(http::defaultRetryStrategy(5, std::chrono::milliseconds(0),
                                                                  std::chrono::seconds(120), http::defaultIsRetriable));
        // A single copy keeps the settings below consistent with each other, even if setLimits
        // runs meanwhile on another thread.
        const DownloadLimits limits = getLimits();
        configuration.setMaxBodyBytes(limits.maxBytes);
        configuration.setLowSpeedLimit(limits.lowSpeedBytesPerSecond, limits.lowSpeedTime);
        configuration.setRequestTimeout(limits.timeout);
        request.setClientConfiguration(configuration);

        const std::filesystem::path target(fl::filesystem::detail::make_native_access_form_i18n(destination));
        // From here on, an early return or an exception removes the partial file through the
        // destructor.
        TemporaryFile temporary(target);
        // Shared with the factory lambda, so it stays valid for as long as the request keeps the
        // factory and can still be read after sendRequest.
        auto attempt = std::make_shared<Attempt>();
        const std::filesystem::path part = temporary.path();
        // Every attempt starts a fresh body; only a 200 body reaches the disk.
        request.setResponseStreamFactory([attempt, part](int status, const std::string&,
                                                         const http::HttpHeaders& h) -> std::unique_ptr<std::iostream> {
            attempt->status = status;
            attempt->declaredLength = contentLength(h);
            if (status == 200) {
                // Drops the error text of an earlier attempt, for instance a 503 that was followed
                // by a successful retry.
                attempt->errorBody.reset();
                // Truncation discards what an earlier attempt wrote, so a retry does not append to
                // a partial body.
                return std::make_unique<std::fstream>(part, std::ios::out | std::ios::binary | std::ios::trunc);
            }
            attempt->errorBody = std::make_shared<BoundedBuffer>();
            return std::make_unique<ErrorBodyStream>(attempt->errorBody);
        });

        http::HttpResponse response = client->sendRequest(request);
        if (response.getResponseCode() != 200) {
            std::string body = attempt->errorBody ? attempt->errorBody->text() : response.getResponseBodyString();
            FOUNDATION_DIAG_LOG(channel(), 512, "Download failed: " << response.getResponseCode() << " : " << body);
            return;
        }
        const std::uintmax_t written = std::filesystem::file_size(part);
        // With 1000 bytes declared and 400 written this throws, the temporary file is removed and
        // the destination keeps its old content.
        if (attempt->declaredLength && *attempt->declaredLength != written)
            throw std::runtime_error("Download incomplete: " + std::to_string(written) + " of " +
                                     std::to_string(*attempt->declaredLength) + " bytes");
        temporary.replace(target);
    } catch (...) {
        logCaught();
    }
}

// A failure to get the name or the address is caught here before any download begins.
// downloadFromURL handles its own exceptions, so its failures do not reach this handler.
void Downloader::downloadFromMetadataFileAndSave(const std::string& metadataUrl, const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        const std::string name = MetadataFileUtils::getNameUsingMetadataFileUrl(metadataUrl);
        // The name comes from the server: it must stay a plain name inside folder.
        const fl::ustring fileName =
            fl::i18n::utf8_to_ustring(fs_services::utils::getNormalizedFileName(folder, name, "zip"));
        const std::string address = MetadataFileUtils::getDownloadUrl(metadataUrl);
        const fl::filesystem::upath destination = fileName.empty() ? folder : folder / fileName;
        downloadFromURL(address, destination);
    } catch (...) {
        logCaught();
    }
}

}  // namespace addons::registry
