#pragma once
// A synchronous HTTP client as a micro-service, and the request, response
// and configuration types it takes.
//
//     HttpRequest request(HttpMethod::GET, URL::parse("https://127.0.0.1:8443/t/controller/v1/x"), HttpHeaders());
//     request.setAccept("application/hal+json");
//     HttpResponse response = client->sendRequest(request);
//     if (isSuccess(response)) use(response.getResponseBodyString());
//
// Only HTTPS is spoken: a plain "http://" URL fails with libcurl's
// "Unsupported protocol" text. Every request has a connect and a stall
// time-out; a server that keeps sending, however slowly, is bounded only by
// the request's own floor rate, time-out and body bound.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace foundation::httpclient_core {

class URL {
public:
    // "scheme://host[:port][/path][?query]", the host a name, an IPv4 address
    // or a bracketed IPv6 address. Throws std::invalid_argument for a text
    // without "://", with an empty host or a port that is not 1 to 65535.
    static URL parse(const std::string& text);

    const std::string& getScheme() const { return scheme_; }  // lower case
    const std::string& getHost() const { return host_; }
    // The port given, or the scheme's default (443 for https, 80 for http).
    int getPort() const { return port_; }
    const std::string& toString() const { return text_; }
    // Scheme, host and port: what decides whether two URLs share a server.
    bool sameOrigin(const URL& other) const {
        return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
    }

private:
    std::string text_;
    std::string scheme_;
    std::string host_;
    int port_ = 0;
};

// Header names compare without regard to case; setting a name again replaces it.
class HttpHeaders {
public:
    void set(const std::string& name, const std::string& value);
    std::optional<std::string> get(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

class HttpMessage {
public:
    void setAccept(const std::string& value) { headers_.set("Accept", value); }
    void setHeaderValue(const std::string& name, const std::string& value) { headers_.set(name, value); }
    const HttpHeaders& getHeaders() const { return headers_; }

protected:
    explicit HttpMessage(HttpHeaders headers = {}) : headers_(std::move(headers)) {}
    HttpHeaders headers_;
};

enum class HttpMethod { GET, POST };

// Makes the stream a response body is written into, from the status code,
// the reason phrase and the response headers; called once per answer, also
// for an answer without a body.
using ResponseStreamFactory = std::function<std::unique_ptr<std::iostream>(int statusCode, const std::string& reason,
                                                                           const HttpHeaders& headers)>;

class ClientConfiguration;

class HttpRequest : public HttpMessage {
public:
    HttpRequest(HttpMethod method, URL url, HttpHeaders headers)
        : HttpMessage(std::move(headers)), method_(method), url_(std::move(url)) {}
    HttpMethod getMethod() const { return method_; }
    const URL& getURL() const { return url_; }
    void setRequestBody(std::string body) { body_ = std::move(body); }
    const std::string& getRequestBody() const { return body_; }
    // A request's own configuration gives its retry strategy, its time-out,
    // its floor rate and its body bound; the trust settings and the connect
    // and stall time-outs stay the client's.
    void setClientConfiguration(ClientConfiguration configuration);
    const ClientConfiguration* getClientConfiguration() const { return configuration_.get(); }
    // Without a factory the body is kept in the response (up to kMaxBodyInMemory).
    // With one, every attempt asks it for a fresh stream.
    void setResponseStreamFactory(ResponseStreamFactory factory) { factory_ = std::move(factory); }
    const ResponseStreamFactory& getResponseStreamFactory() const { return factory_; }

private:
    HttpMethod method_;
    URL url_;
    std::string body_;
    ResponseStreamFactory factory_;
    std::shared_ptr<const ClientConfiguration> configuration_;
};

// A response's status code; streamed as its number ("404").
struct HttpStatusCode {
    int value = 0;
    bool operator==(int code) const { return value == code; }
    bool operator!=(int code) const { return value != code; }
};
std::ostream& operator<<(std::ostream& out, const HttpStatusCode& code);

class HttpResponse : public HttpMessage {
public:
    // No answer: status 0, not a success.
    HttpResponse() = default;
    HttpResponse(int status, std::string reason, HttpHeaders headers, std::string body)
        : HttpMessage(std::move(headers)), status_(status), reason_(std::move(reason)), body_(std::move(body)) {}
    int getStatusCode() const { return status_; }
    HttpStatusCode getResponseCode() const { return HttpStatusCode{status_}; }
    const std::string& getReasonPhrase() const { return reason_; }
    // Empty when the body went to a stream of the request's factory.
    const std::string& getResponseBodyString() const { return body_; }

private:
    int status_ = 0;
    std::string reason_;
    std::string body_;
};

// A 2xx status.
bool isSuccess(const HttpResponse& response);

constexpr std::size_t kMaxBodyInMemory = 16 * 1024 * 1024;

// Whether an attempt's outcome is worth another one: the status code, or 0
// for a transport failure (no connection, a time-out, a cut answer).
using IsRetriable = std::function<bool(int statusCode)>;

// Transport failures and 5xx answers.
bool defaultIsRetriable(int statusCode);

// At most maxRetries attempts after the first, for outcomes the predicate
// takes; the first retry waits initialBackoff, each further one twice the
// wait before (no wait for 0). No retry starts once totalTime has passed
// since the first attempt began; an attempt under way is bounded by the
// request time-out instead. A body past the request's bound is never
// retried. The default strategy makes one attempt.
struct RetryStrategy {
    int maxRetries = 0;
    std::chrono::milliseconds initialBackoff{0};
    std::chrono::milliseconds totalTime{0};  // 0: no overall limit
    IsRetriable isRetriable;
};
RetryStrategy defaultRetryStrategy(int maxRetries, std::chrono::milliseconds initialBackoff,
                                   std::chrono::milliseconds totalTime, IsRetriable isRetriable);

class ClientConfiguration {
public:
    ClientConfiguration() = default;
    // The CA certificates (PEM) servers are checked against, in place of the
    // system's; an empty name keeps the system's.
    void setCertificateFile(const std::string& nativePath) { certificateFile_ = nativePath; }
    const std::string& getCertificateFile() const { return certificateFile_; }
    // Longest wait for the connection (TCP and TLS); default 10 s.
    void setConnectTimeoutMs(long ms) { connectTimeoutMs_ = ms; }
    long getConnectTimeoutMs() const { return connectTimeoutMs_; }
    // Longest time without a byte of the answer; default 30 s.
    void setStallTimeoutMs(long ms) { stallTimeoutMs_ = ms; }
    long getStallTimeoutMs() const { return stallTimeoutMs_; }

    void setRetryStrategy(RetryStrategy strategy) { retryStrategy_ = std::move(strategy); }
    const RetryStrategy& getRetryStrategy() const { return retryStrategy_; }
    // Longest time of the whole request, every attempt and wait included,
    // from the first connection to the last byte; 0 (the default) sets no
    // limit beyond the connect and stall time-outs.
    void setRequestTimeout(std::chrono::milliseconds timeout) { requestTimeout_ = timeout; }
    std::chrono::milliseconds getRequestTimeout() const { return requestTimeout_; }
    // Floor rate: an attempt whose body comes slower than bytesPerSecond for
    // `time` fails as a time-out (libcurl's low-speed limit); 0 (the
    // default) sets none.
    void setLowSpeedLimit(long bytesPerSecond, std::chrono::seconds time) {
        lowSpeedBytesPerSecond_ = bytesPerSecond;
        lowSpeedTime_ = time;
    }
    long getLowSpeedBytesPerSecond() const { return lowSpeedBytesPerSecond_; }
    std::chrono::seconds getLowSpeedTime() const { return lowSpeedTime_; }
    // The most body bytes taken: an answer announcing more is refused before
    // its body, and one that sends more is cut there; both throw
    // ResponseTooLarge. Unset (the default): no bound but kMaxBodyInMemory
    // for a body kept in the response.
    void setMaxBodyBytes(std::uint64_t bytes) { maxBodyBytes_ = bytes; }
    std::optional<std::uint64_t> getMaxBodyBytes() const { return maxBodyBytes_; }

private:
    std::string certificateFile_;
    long connectTimeoutMs_ = 10000;
    long stallTimeoutMs_ = 30000;
    RetryStrategy retryStrategy_;
    std::chrono::milliseconds requestTimeout_{0};
    long lowSpeedBytesPerSecond_ = 0;
    std::chrono::seconds lowSpeedTime_{0};
    std::optional<std::uint64_t> maxBodyBytes_;
};

// The answer's body went past the request's bound (setMaxBodyBytes); also
// thrown for an answer that is no success, whose status it keeps.
class ResponseTooLarge : public std::runtime_error {
public:
    ResponseTooLarge(int statusCode, const std::string& text) : std::runtime_error(text), statusCode_(statusCode) {}
    int getStatusCode() const { return statusCode_; }

private:
    int statusCode_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual void setClientConfiguration(ClientConfiguration configuration) = 0;
    // Sends the request and waits for the whole answer, retrying as the
    // request's strategy says; the last attempt's outcome counts. Throws
    // std::runtime_error with libcurl's text for a transport failure (no
    // connection, a certificate refused, a time-out, a body slower than the
    // floor rate, a cut answer) and for a body the stream did not take;
    // ResponseTooLarge for a body past the request's bound.
    virtual HttpResponse sendRequest(HttpRequest& request) = 0;
};

// The client over libcurl; safe to use from one thread at a time.
std::shared_ptr<HttpClient> makeCurlHttpClient();

}  // namespace foundation::httpclient_core
