/*
 * Sends HTTPS requests through libcurl, with a fresh easy handle for each attempt. sendRequest
 * copies the client's configuration under the lock, then loops over attempts and decides on
 * retries, waits and deadlines. attemptOnce sets up the handle and blocks in curl_easy_perform,
 * during which libcurl calls onHeader, onBody and onProgress. These record what arrives in the
 * attempt's Transfer, along with the reason when they stop it, and attemptOnce turns that into a
 * response or an exception.
 */
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "foundation/httpclient_core/HttpClient.h"

namespace foundation::httpclient_core {
namespace {

// libcurl's global setup must be done before the first handle is made; call_once keeps it to one
// run even when clients are created on several threads.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What one transfer collects while libcurl calls back.
struct Transfer {
    CURL* curl = nullptr;
    // Points into the request and is never null during a transfer, but the function it points to
    // may be empty, hence the tests of *factory.
    const ResponseStreamFactory* factory = nullptr;
    std::string reason;
    HttpHeaders headers;
    std::string body;
    std::unique_ptr<std::iostream> stream;
    // Kept apart from stream because a factory may return null; testing the pointer alone would
    // call it a second time.
    bool streamMade = false;
    bool bodyTooLarge = false;
    // The request's own bound on the body, and what came so far.
    std::optional<std::uint64_t> maxBody;
    std::uint64_t received = 0;
    bool pastBound = false;
    // Stall watch: the time the byte counts last moved.
    long stallTimeoutMs = 0;
    // No real count is -1, so the first progress call registers as movement and starts the stall
    // clock.
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    bool stalled = false;

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
    // Reached from the first body block, when status and headers are known, and again after the
    // transfer, so that an answer without a body gets its stream too.
    void makeStream() {
        if (streamMade || !*factory) return;
        streamMade = true;
        stream = (*factory)(static_cast<int>(status()), reason, headers);
    }
};

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Gets one header line at a time, line ending included and without a terminating null. Returning
// anything but the full size would make libcurl abort.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after an interim 1xx one) starts afresh.
        t->headers = HttpHeaders();
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
        // A status line without one gives an empty reason.
        auto first = line.find(' ');
        auto second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        t->reason = second == std::string::npos ? "" : trim(line.substr(second + 1));
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        t->headers.set(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The block is checked before any of it is kept: with a bound of 10 and 8 received, a block of
    // 4 is refused whole, while one of 2 still fits. Returning 0 makes libcurl fail with a plain
    // write error, so the flag has to carry the reason.
    if (t->maxBody && t->received + n > *t->maxBody) {
        t->pastBound = true;
        return 0;
    }
    t->received += n;
    if (*t->factory) {
        t->makeStream();
        if (!t->stream) return 0;
        t->stream->write(data, static_cast<std::streamsize>(n));
        // A stream that fails ends the transfer here instead of letting the rest of the body
        // arrive for nothing.
        return t->stream->good() ? n : 0;
    }
    if (t->body.size() + n > kMaxBodyInMemory) {
        t->bodyTooLarge = true;
        return 0;
    }
    t->body.append(data, n);
    return n;
}

// libcurl calls this regularly even when nothing moves, which is what lets a silent server be
// noticed. A non-zero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    auto now = std::chrono::steady_clock::now();
    // Movement in either direction counts, so a long upload is not taken for a stall.
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastMove = now;
        return 0;
    }
    if (now - t->lastMove > std::chrono::milliseconds(t->stallTimeoutMs)) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

class CurlHttpClient : public HttpClient {
public:
    CurlHttpClient() { globalInit(); }

    // Takes effect with the next sendRequest; one under way works on its own copy.
    void setClientConfiguration(ClientConfiguration configuration) override {
        std::lock_guard<std::mutex> lock(mutex_);
        configuration_ = std::move(configuration);
    }

    HttpResponse sendRequest(HttpRequest& request) override {
        ClientConfiguration configuration;
        {
            // Copying lets the lock go before the transfer, which may block for long.
            std::lock_guard<std::mutex> lock(mutex_);
            configuration = configuration_;
        }
        ClientConfiguration own;
        // Without a configuration of its own the request gets the defaults: one attempt and no
        // overall time limit. strategy refers into own, which therefore has to outlive the loop.
        if (const ClientConfiguration* given = request.getClientConfiguration()) own = *given;
        const RetryStrategy& strategy = own.getRetryStrategy();
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        // Retries start only within totalTime; the request time-out bounds
        // the whole request, the attempt under way included.
        const bool retriesBounded = strategy.totalTime.count() > 0;
        const Clock::time_point retryDeadline = start + strategy.totalTime;
        const bool bounded = own.getRequestTimeout().count() > 0;
        const Clock::time_point deadline = start + own.getRequestTimeout();
        // Takes the moment at which the next attempt would begin, not the present one.
        auto outOfTime = [&](Clock::time_point at) {
            return (retriesBounded && at >= retryDeadline) || (bounded && at >= deadline);
        };
        std::chrono::milliseconds backoff = strategy.initialBackoff;
        for (int attempt = 0;; ++attempt) {
            std::chrono::milliseconds limit{0};
            if (bounded) {
                limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                // A limit of 0 means "none" to attemptOnce, so a deadline already reached is
                // passed on as 1 ms.
                if (limit.count() < 1) limit = std::chrono::milliseconds(1);
            }
            // maxRetries of 2 allows attempts 0, 1 and 2. An empty predicate makes the first
            // attempt the last, which also keeps it from being called.
            const bool last = attempt >= strategy.maxRetries || !strategy.isRetriable;
            HttpResponse response;
            std::exception_ptr failure;
            try {
                response = attemptOnce(request, configuration, own, limit);
                // On the last attempt the response is returned whatever its status, a 503
                // included.
                if (last || !strategy.isRetriable(response.getStatusCode())) return response;
            } catch (const ResponseTooLarge&) {
                // This handler must stay ahead of the next one, as ResponseTooLarge derives from
                // std::runtime_error and would otherwise be retried.
                throw;  // the same body again would be as large
            } catch (const std::runtime_error&) {
                if (last || !strategy.isRetriable(0)) throw;
                failure = std::current_exception();
            }
            // The coming wait is counted in before sleeping. With 300 ms left and a backoff of 400
            // ms, the latest outcome is handed over at once.
            if (outOfTime(Clock::now() + backoff)) {
                if (failure) std::rethrow_exception(failure);
                return response;
            }
            if (backoff.count() > 0) {
                std::this_thread::sleep_for(backoff);
                // An initial backoff of 100 ms gives waits of 100, 200 and 400 ms.
                backoff *= 2;
            }
        }
    }

private:
    HttpResponse attemptOnce(HttpRequest& request, const ClientConfiguration& configuration,
                             const ClientConfiguration& own, std::chrono::milliseconds limit) {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) throw std::runtime_error("cannot make a libcurl handle");
        Transfer transfer;
        transfer.curl = curl.get();
        transfer.factory = &request.getResponseStreamFactory();
        std::unique_ptr<curl_slist, SlistDeleter> headerList;
        for (const auto& [name, value] : request.getHeaders().entries()) {
            // On failure libcurl returns null and leaves the old list alone, so headerList still
            // owns it when the exception leaves.
            curl_slist* next = curl_slist_append(headerList.get(), (name + ": " + value).c_str());
            if (!next) throw std::runtime_error("cannot build the request headers");
            // From the second header on, next is the same head that headerList holds; reset
            // without release would free the list just extended.
            headerList.release();
            headerList.reset(next);
        }
        // libcurl writes here during the transfer, so the buffer must live until curl_easy_perform
        // returns. It may stay empty, which is why its first character is tested below.
        char error[CURL_ERROR_SIZE] = {};
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, request.getURL().toString().c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        // A redirect is returned to the caller as the 3xx answer it is.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps libcurl from using signals for time-outs, which would not suit a program with
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, configuration.getConnectTimeoutMs());
        if (limit.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
        // A stall is no byte either way for the stall time, once connected.
        transfer.stallTimeoutMs = configuration.getStallTimeoutMs();
        // libcurl calls the progress function only when this is 0.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
        if (own.getLowSpeedBytesPerSecond() > 0 && own.getLowSpeedTime().count() > 0) {
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, own.getLowSpeedBytesPerSecond());
            curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(own.getLowSpeedTime().count()));
        }
        transfer.maxBody = own.getMaxBodyBytes();
        // This refuses an announced length before the body; onBody catches answers that announce
        // none or send more. libcurl reads 0 as no limit, so a bound of 0 rests on onBody alone,
        // as does one too large for curl_off_t.
        if (transfer.maxBody && *transfer.maxBody <= static_cast<std::uint64_t>(INT64_MAX))
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*transfer.maxBody));
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!configuration.getCertificateFile().empty())
            curl_easy_setopt(c, CURLOPT_CAINFO, configuration.getCertificateFile().c_str());
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
        if (request.getMethod() == HttpMethod::POST) {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.getRequestBody().size()));
            // libcurl does not copy the body, so the request must stay unchanged until the
            // transfer ends. The size set above lets the body contain null bytes.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.getRequestBody().data());
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        // A 404 or 500 is still CURLE_OK; other codes mean that the transfer itself failed or was
        // stopped by a callback.
        CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) {
            // The flags are looked at before rc is put into words, as libcurl itself knows only
            // that a callback gave up.
            if (transfer.pastBound || rc == CURLE_FILESIZE_EXCEEDED)
                throw ResponseTooLarge(
                    static_cast<int>(transfer.status()),
                    "response body larger than " + std::to_string(transfer.maxBody.value_or(0)) + " bytes");
            if (transfer.bodyTooLarge) throw std::runtime_error("response body larger than the client keeps");
            if (transfer.stalled)
                throw std::runtime_error(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": no data for " +
                                         std::to_string(transfer.stallTimeoutMs) + " ms");
            std::string text = curl_easy_strerror(rc);
            if (error[0] != '\0') text += std::string(": ") + error;
            throw std::runtime_error(text);
        }
        transfer.makeStream();
        if (transfer.stream) {
            // Flushing brings out a write error still hidden in the stream's buffer before success
            // is reported.
            transfer.stream->flush();
            if (!transfer.stream->good()) throw std::runtime_error("the response body could not be written");
        }
        return HttpResponse(static_cast<int>(transfer.status()), transfer.reason, transfer.headers,
                            std::move(transfer.body));
    }

    // Guards configuration_ only; transfers run without it.
    std::mutex mutex_;
    ClientConfiguration configuration_;
};

}  // namespace

std::shared_ptr<HttpClient> makeCurlHttpClient() { return std::make_shared<CurlHttpClient>(); }

}  // namespace foundation::httpclient_core
